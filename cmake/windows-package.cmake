# The release archive for Windows: artconv.exe, restool.exe and the README in one zip,
# build/windows/artconv-windows-x86_64.zip, made by the `package` target:
#   cmake --workflow --preset windows-package
# The programs are installed where their own folders say, at the top of the archive in the
# windows preset (CMAKE_INSTALL_BINDIR "."), beside the README, as Windows programs are
# unpacked and run; they are linked statically (the toolchain file), so nothing else goes
# with them.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME artconv)
set(CPACK_PACKAGE_FILE_NAME artconv-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
