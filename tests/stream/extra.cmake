# The round-trip tests decode with libmpg123 (a black-box reference decoder).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MPAENC_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
target_link_libraries(${_target} PRIVATE PkgConfig::MPAENC_MPG123)
