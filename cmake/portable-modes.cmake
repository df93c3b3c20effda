# Run by cpack on the files staged for each package, last
# (CPACK_PRE_BUILD_SCRIPTS, cmake/portable-cpack.cmake). The install rules
# give every file its mode, but the folders they make take the umask of
# whoever builds (drwx------ under 077), and the .deb and the .rpm record
# the staged folders' modes as they find them: every folder is drwxr-xr-x.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
