# SPDX-License-Identifier: MIT
# The flags each build type starts from, read by project() through
# CMAKE_USER_MAKE_RULES_OVERRIDE. A release is -O2, as the distributions
# build, rather than CMake's -O3, by preset and by hand alike, so that both
# give the same bytes. These are only the cache's first values: a
# -DCMAKE_CXX_FLAGS_RELEASE of the user's own wins.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
