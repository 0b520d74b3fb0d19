# SPDX-License-Identifier: MIT
# Run by cpack for each package, after it has installed the files into its
# staging directory and before it packs them. Modes and times on disk depend
# on the umask and on the clock; in the packages they must not:
# - directories and executables 0755, every other file 0644;
# - every time the source's date, also when that is later than the build
#   (rpmbuild's clamp_mtime_to_source_date_epoch only lowers times).

include(${CMAKE_CURRENT_LIST_DIR}/FixedModes.cmake)
uploader_fix_modes_and_times("${CPACK_TEMPORARY_DIRECTORY}" "$ENV{SOURCE_DATE_EPOCH}")
