// The tables the page shares with the program: TREE_PAGE, MODULE_KINDS,
// KEYWORDS. The build writes them from their C++ homes (web/tables.cmake)
// and puts them into the bundle's outer scope, in place of the line
// "// inline: tables.js" that scripts/web-bundle.sh writes there, so they
// always match the program built with the page and the committed bundle
// never needs rebuilding for them; this module hands them on to the panels.

/* global TABLES */
const tables = TABLES;

export { tables as TABLES };
