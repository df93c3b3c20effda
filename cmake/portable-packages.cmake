# The release packages of the portable build (scripts/portable.sh ARCH
# --package): a .deb and an .rpm of the one static executable. They depend
# on no library; they carry korvane's licence and the copyright files of
# everything linked in, and the .deb a changelog and lintian's overrides for
# what a static executable is.
macro(korvane_portable_packages)
  set(CPACK_GENERATOR DEB RPM)
  set(CPACK_PACKAGE_VENDOR "the korvane authors")
  set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
  # The executable is stripped as it is built (CMakeLists.txt), its debug
  # information kept aside; a second strip would only cost time.
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KORVANE_LINUX_ARCH})
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_SUMMARY "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
  set(CPACK_RPM_PACKAGE_URL "https://korvane.example")
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${KORVANE_RPM_ARCH})
  # CPack knows no Recommends (the weak dependency Fedora's dnf installs by
  # default); rpmbuild's package header takes it among these lines. The build
  # time is SOURCE_DATE_EPOCH (scripts/portable/package.sh sets it), no
  # file is newer, and the build host is no machine's name: the same
  # sources give the same .rpm. No /usr/lib/.build-id links: they would
  # make the package own folders there, and there is no debuginfo package
  # for them to lead to (the .debug file goes beside the release). None of
  # rpmbuild's own steps after the install (stripping, which also drops
  # .comment, compressing man pages): the files staged are packed as they
  # are, so the .rpm holds the executable of the .deb and the tarball, the
  # same bytes.
  set(CPACK_RPM_SPEC_MORE_DEFINE "Recommends: bash-completion
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost localhost
%define _build_id_links none
%define __os_install_post %{nil}")
  # Folders that the system or other packages own (the shells', man's) are
  # not korvane's to claim; CPack leaves out /usr, /usr/bin, /usr/share and
  # /usr/share/doc itself.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1
    /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/share/zsh /usr/share/zsh/site-functions
    /usr/share/fish /usr/share/fish/vendor_completions.d)
  # What differs between the .deb and the .rpm: the .rpm puts the zsh
  # completion where Fedora's and openSUSE's zsh look, and carries no
  # lintian overrides (cmake/portable-rpm.cmake, which cpack runs).
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/portable-cpack.cmake)
endmacro()

if(KORVANE_LINUX_ARCH STREQUAL "arm64")
  set(KORVANE_RPM_ARCH aarch64)
  set(korvane_glibc_doc libc6-dev)
  set(korvane_gcc_doc libstdc++-12-dev-arm64-cross)
else()
  set(KORVANE_RPM_ARCH x86_64)
  set(korvane_glibc_doc libc6-dev)
  set(korvane_gcc_doc libstdc++-12-dev)
endif()

# Each linked library's Debian copyright file: the three built from source
# beside the prefix (scripts/portable/deps.sh), the others as their packages
# installed them.
file(REAL_PATH "${KORVANE_LINUX_PREFIX}/../../src" korvane_deps_src)
set(korvane_licenses
  openssl=/usr/share/doc/libssl-dev/copyright
  zlib=/usr/share/doc/zlib1g-dev/copyright
  libdeflate=/usr/share/doc/libdeflate-dev/copyright
  glibc=/usr/share/doc/${korvane_glibc_doc}/copyright
  gcc-runtime=/usr/share/doc/${korvane_gcc_doc}/copyright)
foreach(lib curl libzip uriparser)
  file(GLOB korvane_found LIST_DIRECTORIES false "${korvane_deps_src}/${lib}_*/*/debian/copyright")
  list(SORT korvane_found)
  list(POP_BACK korvane_found korvane_last)
  if(NOT korvane_last)
    message(FATAL_ERROR "no copyright file of ${lib} under ${korvane_deps_src}")
  endif()
  list(APPEND korvane_licenses ${lib}=${korvane_last})
endforeach()
set(KORVANE_LICENSE_FILES "")
foreach(entry ${korvane_licenses})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "no copyright file of ${name}: ${path}")
  endif()
  install(FILES "${path}" DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses RENAME ${name}.txt)
  list(APPEND KORVANE_LICENSE_FILES "${name}=${path}")
endforeach()
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses RENAME korvane.txt)
install(FILES scripts/portable/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_command(OUTPUT changelog.gz
  COMMAND sh -c "gzip -9 -n -c '${CMAKE_CURRENT_SOURCE_DIR}/scripts/portable/changelog' > changelog.gz"
  DEPENDS scripts/portable/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES scripts/portable/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME korvane)
