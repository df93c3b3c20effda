# Run by cpack on the files staged for the .rpm (CPACK_PRE_BUILD_SCRIPTS,
# cmake/portable-cpack.cmake). The install rules put them where Debian
# wants them; Fedora's and openSUSE's zsh looks for completions in
# site-functions (Debian's in vendor-completions), and lintian's overrides
# mean nothing there.
set(korvane_share "${CPACK_TEMPORARY_DIRECTORY}/usr/share")
if(NOT EXISTS "${korvane_share}/zsh/vendor-completions/_korvane")
  message(FATAL_ERROR "no zsh completion staged in ${korvane_share}/zsh/vendor-completions")
endif()
file(MAKE_DIRECTORY "${korvane_share}/zsh/site-functions")
file(RENAME "${korvane_share}/zsh/vendor-completions/_korvane" "${korvane_share}/zsh/site-functions/_korvane")
file(REMOVE_RECURSE "${korvane_share}/zsh/vendor-completions" "${korvane_share}/lintian")
# Every file the time of the release, as in the .deb and the tarball (rpm
# itself would only clamp the newer ones down to it).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
