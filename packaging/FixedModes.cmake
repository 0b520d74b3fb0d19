# SPDX-License-Identifier: MIT
# uploader_fix_modes_and_times(DIR EPOCH): DIR and everything below it get the
# modes and time they must have in a package, whatever the umask and the clock
# left on disk: directories and executables 0755, every other file 0644, every
# time EPOCH. Links are left alone.
function(uploader_fix_modes_and_times dir epoch)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${dir}/*")
    foreach(entry IN LISTS entries ITEMS "${dir}")
        if(IS_SYMLINK "${entry}")
            continue()
        elseif(IS_DIRECTORY "${entry}" OR entry MATCHES "/bin/[^/]+$")
            file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        else()
            file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endif()
    endforeach()
    execute_process(COMMAND touch --no-dereference --date=@${epoch} "${dir}" ${entries}
                    COMMAND_ERROR_IS_FATAL ANY)
endfunction()
