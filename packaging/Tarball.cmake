# SPDX-License-Identifier: MIT
# Writes the binary tarball OUTPUT, with SHA256SUMS beside it, from the
# stripping install of the build tree BUILD_DIR, under the top directory
# TOP/. Run by the tarball target:
#   cmake -DBUILD_DIR=... -DTOP=... -DOUTPUT=... -DEPOCH=... -DTAR=... -DGZIP=... -P Tarball.cmake
# Packed once, by GNU tar, so that it is the same whatever the umask, the
# clock, the build user and the order in which the file system lists
# directories: sorted by name, owned by 0/0 root/root, directories and
# executables 0755, other files 0644, every time the source's date.

include(${CMAKE_CURRENT_LIST_DIR}/FixedModes.cmake)
get_filename_component(outDir "${OUTPUT}" DIRECTORY)
set(stage "${outDir}/stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --strip --prefix "${stage}/${TOP}"
    OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY
)
uploader_fix_modes_and_times("${stage}/${TOP}" "${EPOCH}")
execute_process(
    COMMAND "${TAR}" --create --format=gnu --sort=name --owner=root:0 --group=root:0
            --mtime=@${EPOCH} --directory "${stage}" "${TOP}"
    COMMAND "${GZIP}" -9n
    OUTPUT_FILE "${OUTPUT}"
    COMMAND_ERROR_IS_FATAL ANY
)
file(REMOVE_RECURSE "${stage}")
get_filename_component(name "${OUTPUT}" NAME)
file(SHA256 "${OUTPUT}" sum)
file(WRITE "${outDir}/SHA256SUMS" "${sum}  ${name}\n")
