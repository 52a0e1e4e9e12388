# The Windows build's libraries (included by the top-level CMakeLists.txt
# when cross-compiling with cmake/mingw-w64.cmake, before the packages are
# looked up).
#
# The libraries are static, from the folders that scripts/windows-deps.sh
# fills, and the program links everything statically, the C++ runtime
# included: korvalis.exe is one file with no DLL beside it. Static libraries
# do not name what they need in turn, so the targets that the find modules
# would make are made here first, with those needs (and the definitions that
# turn off DLL imports in the headers); the find modules then only check
# that the files are there.

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)
# A few translation units exceed the object format's default section count.
add_compile_options(-Wa,-mbig-obj)
add_link_options(-static -static-libgcc -static-libstdc++)

find_path(KORVALIS_ICU_INCLUDE unicode/uchar.h REQUIRED)
find_library(KORVALIS_ICU_UC sicuuc REQUIRED)
find_library(KORVALIS_ICU_I18N sicuin REQUIRED)
find_library(KORVALIS_ICU_DATA sicudt REQUIRED)
set(ICU_INCLUDE_DIR ${KORVALIS_ICU_INCLUDE} CACHE PATH "")
set(ICU_UC_LIBRARY_RELEASE ${KORVALIS_ICU_UC} CACHE FILEPATH "")
set(ICU_I18N_LIBRARY_RELEASE ${KORVALIS_ICU_I18N} CACHE FILEPATH "")
add_library(ICU::data STATIC IMPORTED)
set_target_properties(ICU::data PROPERTIES IMPORTED_LOCATION ${KORVALIS_ICU_DATA})
add_library(ICU::uc STATIC IMPORTED)
set_target_properties(ICU::uc PROPERTIES IMPORTED_LOCATION ${KORVALIS_ICU_UC}
  INTERFACE_INCLUDE_DIRECTORIES ${KORVALIS_ICU_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION
  INTERFACE_LINK_LIBRARIES "ICU::data;advapi32")
add_library(ICU::i18n STATIC IMPORTED)
set_target_properties(ICU::i18n PROPERTIES IMPORTED_LOCATION ${KORVALIS_ICU_I18N}
  INTERFACE_LINK_LIBRARIES ICU::uc)

find_path(KORVALIS_LIBXML2_INCLUDE libxml/parser.h PATH_SUFFIXES libxml2 REQUIRED)
find_library(KORVALIS_LIBXML2 xml2 REQUIRED)
add_library(LibXml2::LibXml2 STATIC IMPORTED)
set_target_properties(LibXml2::LibXml2 PROPERTIES IMPORTED_LOCATION ${KORVALIS_LIBXML2}
  INTERFACE_INCLUDE_DIRECTORIES ${KORVALIS_LIBXML2_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS LIBXML_STATIC
  INTERFACE_LINK_LIBRARIES "ICU::uc;ws2_32")

find_path(KORVALIS_OPENSSL_INCLUDE openssl/crypto.h REQUIRED)
find_library(KORVALIS_CRYPTO crypto REQUIRED)
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION ${KORVALIS_CRYPTO}
  INTERFACE_INCLUDE_DIRECTORIES ${KORVALIS_OPENSSL_INCLUDE}
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32")
set(OPENSSL_ROOT_DIR ${KORVALIS_OPENSSL_INCLUDE}/..)

# mimalloc, the program's allocator (base/allocator_win.cpp).
find_path(KORVALIS_MIMALLOC_INCLUDE mimalloc.h REQUIRED)
find_library(KORVALIS_MIMALLOC mimalloc-static REQUIRED)
add_library(mimalloc STATIC IMPORTED)
set_target_properties(mimalloc PROPERTIES IMPORTED_LOCATION ${KORVALIS_MIMALLOC}
  INTERFACE_INCLUDE_DIRECTORIES ${KORVALIS_MIMALLOC_INCLUDE}
  INTERFACE_LINK_LIBRARIES "psapi;shell32;user32;advapi32;bcrypt")

# libgit2, the configuration's history, with what its static library needs.
find_path(KORVALIS_LIBGIT2_INCLUDE git2.h REQUIRED)
find_library(KORVALIS_LIBGIT2 git2 REQUIRED)
find_library(KORVALIS_PCRE2 pcre2-8 REQUIRED)
find_library(KORVALIS_HTTP_PARSER http_parser REQUIRED)
find_library(KORVALIS_ZLIB_FOR_GIT z REQUIRED)
add_library(LibGit2::LibGit2 STATIC IMPORTED)
set_target_properties(LibGit2::LibGit2 PROPERTIES IMPORTED_LOCATION ${KORVALIS_LIBGIT2}
  INTERFACE_INCLUDE_DIRECTORIES ${KORVALIS_LIBGIT2_INCLUDE}
  INTERFACE_LINK_LIBRARIES "${KORVALIS_PCRE2};${KORVALIS_HTTP_PARSER};${KORVALIS_ZLIB_FOR_GIT};ws2_32;secur32;crypt32;rpcrt4;ole32;advapi32")

# Boost.Asio's sockets; the header-only Boost is found without Boost's own
# CMake files, which name the Linux system's folders.
set(Boost_NO_BOOST_CMAKE ON)
set(KORVALIS_PLATFORM_LIBRARIES ws2_32 mswsock)
