# SPDX-License-Identifier: MIT
# Run by cpack for each package, after it has installed the files into its
# staging directory and before it packs them. Modes and times on disk depend
# on the umask and on the clock; in the packages they must not:
# - directories and executables 0755, every other file 0644;
# - every time the source's date, also when that is later than the build
#   (rpmbuild's clamp_mtime_to_source_date_epoch only lowers times).

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${stage}/*")
foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}")
        continue()
    elseif(IS_DIRECTORY "${entry}" OR entry MATCHES "/bin/[^/]+$")
        file(CHMOD "${entry}" PERMISSIONS
             OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
        file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endforeach()
file(CHMOD "${stage}" PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} "${stage}" ${entries}
                COMMAND_ERROR_IS_FATAL ANY)
