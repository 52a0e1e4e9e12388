#pragma once
// The installation check (`korvalis doctor`): from the settings file outward,
// one line per check, with a hint for every problem.
//
//    ✓ Настройки: D:\inst\settings.json
//    ! metadata.sqlite3 не найден
//        → Запустите update-index.ps1
//    ✗ Не задан ai_url
//        → Укажите адрес ИИ-сервера в settings.json
//
// It reads the settings file's own values only (never the studio's
// environment overrides) and changes nothing: the databases are opened
// read-only, the model server is only asked for its model list, and the BSL
// Language Server analyses a two-line module in a temporary folder.

#include <chrono>
#include <cstdint>
#include <ostream>

#include "cli/settings.h"

namespace korvalis::cli {

// Prints the report to `out` as it goes; 0 when no check failed, else 1.
int doctor_report(const Settings& settings, std::ostream& out);
// The same on standard output.
int cmd_doctor(const Settings& settings);

// Whole days in `age`, halves to the even neighbour (2.5 days -> 2, 3.5 -> 4);
// never below 0.
int64_t age_days(std::chrono::duration<double> age);

}  // namespace korvalis::cli
