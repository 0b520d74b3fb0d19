# SPDX-License-Identifier: MIT
# Run by cpack for each package once it is made, before it is copied to the
# output directory. Two of CPack's generators cannot be told enough:
# - the .deb: CPack writes no Built-Using or Static-Built-Using field, wants
#   a Depends even where there is nothing to depend on, counts
#   Installed-Size from st_size, which differs between file systems, and
#   gives its ar members the umask's modes. The package is built again from
#   the same staged files by dpkg-deb, which writes fixed modes, sorts, and
#   owns everything by root, with the fields added and Installed-Size counted
#   as dpkg-gencontrol counts it.
# - the tarball: CPack stores members in directory order, with the builder's
#   uid and gid and without the top directory. It is packed again by GNU tar,
#   sorted by name, owned by 0/0 root/root, every time the source's date.
# The staged files already have fixed modes and times (CPackPreBuild.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/FixedModes.cmake)
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(package "${CPACK_PACKAGE_FILES}")

if(CPACK_GENERATOR STREQUAL "DEB")
    if(NOT CPACK_UPLOADER_DPKG_DEB)
        message(FATAL_ERROR "The .deb is packed by dpkg-deb, which configure did not find; "
                            "install dpkg and configure again")
    endif()
    set(root "${CPACK_TOPLEVEL_DIRECTORY}/dpkg-deb-root")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}/DEBIAN")
    file(COPY "${stage}/usr" DESTINATION "${root}")

    # dpkg-gencontrol's count: each regular file or symlink its size in KiB,
    # rounded up, and 1 KiB for anything else, directories and the root too.
    set(installedSize 2)  # The root and usr.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/usr/*")
    foreach(entry IN LISTS entries)
        if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
            math(EXPR installedSize "${installedSize} + 1")
        else()
            file(SIZE "${entry}" bytes)
            math(EXPR installedSize "${installedSize} + (${bytes} + 1023) / 1024")
        endif()
    endforeach()

    # CPack's control file, its fields in a conventional order, Installed-Size
    # replaced, the two fields added, Description last.
    file(STRINGS "${stage}/control" lines)
    set(names "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z0-9-]+): ?(.*)$")
            set(name "${CMAKE_MATCH_1}")
            list(APPEND names "${name}")
            set("field_${name}" "${CMAKE_MATCH_2}")
        elseif(line MATCHES "^ ")
            string(APPEND "field_${name}" "\n${line}")
        endif()
    endforeach()
    set(field_Installed-Size "${installedSize}")
    if(CPACK_UPLOADER_DROP_DEPENDS AND field_Depends STREQUAL CPACK_UPLOADER_DROP_DEPENDS)
        set(field_Depends "")
    endif()
    set(field_Built-Using "${CPACK_UPLOADER_BUILT_USING}")
    set(field_Static-Built-Using "${CPACK_UPLOADER_STATIC_BUILT_USING}")
    set(order Package Version Architecture Maintainer Installed-Size Depends Built-Using
        Static-Built-Using Section Priority Homepage)
    list(REMOVE_ITEM names ${order} Description)
    set(control "")
    foreach(name IN LISTS order names ITEMS Description)
        if(NOT "${field_${name}}" STREQUAL "")
            string(APPEND control "${name}: ${field_${name}}\n")
        endif()
    endforeach()
    file(WRITE "${root}/DEBIAN/control" "${control}")
    file(COPY "${stage}/md5sums" DESTINATION "${root}/DEBIAN")

    uploader_fix_modes_and_times("${root}" "${epoch}")
    file(REMOVE "${package}")
    # gzip, not xz: dpkg-deb's xz runs threaded, and its output can follow
    # the number of processors.
    execute_process(
        COMMAND "${CPACK_UPLOADER_DPKG_DEB}" --root-owner-group -Zgzip -z9 --build "${root}" "${package}"
        OUTPUT_QUIET
        COMMAND_ERROR_IS_FATAL ANY
    )
elseif(CPACK_GENERATOR STREQUAL "TGZ")
    get_filename_component(top "${stage}" NAME)
    file(REMOVE "${package}")
    execute_process(
        COMMAND "${CPACK_UPLOADER_TAR}" --create --format=gnu --sort=name
                --owner=root:0 --group=root:0 --mtime=@${epoch}
                --directory "${CPACK_TOPLEVEL_DIRECTORY}" "${top}"
        COMMAND "${CPACK_UPLOADER_GZIP}" -9n
        OUTPUT_FILE "${package}"
        COMMAND_ERROR_IS_FATAL ANY
    )
endif()

# SHA256SUMS beside the packages, for every uploader package of this version
# there; this one from where it was made, since cpack copies it there only
# after this step. `sha256sum --check SHA256SUMS` in that directory verifies.
get_filename_component(packageName "${package}" NAME)
file(GLOB others RELATIVE "${CPACK_PACKAGE_DIRECTORY}"
     "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_*.deb"
     "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-*.rpm"
     "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-*.tar.gz")
list(REMOVE_ITEM others "${packageName}")
set(sums "")
foreach(name IN LISTS others packageName)
    if(name STREQUAL packageName)
        file(SHA256 "${package}" sum)
    else()
        file(SHA256 "${CPACK_PACKAGE_DIRECTORY}/${name}" sum)
    endif()
    list(APPEND sums "${sum}  ${name}")
endforeach()
# Sorted by name, not by checksum.
list(TRANSFORM sums REPLACE "^([0-9a-f]+)  (.*)$" "\\2|\\1")
list(SORT sums)
list(TRANSFORM sums REPLACE "^(.*)\\|([0-9a-f]+)$" "\\2  \\1")
list(JOIN sums "\n" sums)
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}\n")
