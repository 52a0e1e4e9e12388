#pragma once
// The text of a Boost.Asio failure for the user, through error_text
// (base/errors.h): Boost's own message() reads the system's text in the
// ANSI code page on Windows, so it never reaches a message.
//
//   bind on a busy port  ->  "Обычно разрешается только одно использование
//                             адреса сокета (протокол/сетевой адрес/порт)" (Windows)
//                            "Address already in use" (Linux)

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <string>
#include <system_error>

#include "base/errors.h"

namespace korvalis {

inline std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category())
    return error_text(std::error_code(ec.value(), std::system_category()));
  if (ec.category() == boost::system::generic_category())
    return error_text(std::error_code(ec.value(), std::generic_category()));
  if (ec.category() == boost::asio::error::get_misc_category()) {
    switch (ec.value()) {
      case boost::asio::error::eof: return "соединение закрыто другой стороной";
      case boost::asio::error::already_open: return "сокет уже открыт";
      case boost::asio::error::not_found: return "адрес не найден";
      default: break;
    }
  }
  return "ошибка " + std::to_string(ec.value());
}

}  // namespace korvalis
