# SPDX-License-Identifier: MIT
# Writes the OCI image layout OUTPUT (a directory) of the stripping install
# of the build tree BUILD_DIR: one layer holding /uploader, its entry point,
# and the licence texts the install puts in LICENSES (relative to the
# prefix) under /licenses, nothing else. Run by the image target:
#   cmake -DBUILD_DIR=... -DBINDIR=... -DLICENSES=... -DOUTPUT=... -DTAG=...
#         -DARCH=... -DEPOCH=... -DTAR=... -DGZIP=... -P Image.cmake
# The same bytes from any checkout, path, clock, umask and user: the layer
# packed as the tarball is, GNU tar's format (whose header has no device
# fields for regular files, unlike ustar's, which tar versions fill
# differently), and every JSON document written here, keys sorted, no
# spaces, each date the source's.

get_filename_component(outDir "${OUTPUT}" DIRECTORY)
set(stage "${outDir}/image-stage")
set(rootfs "${stage}/rootfs")
file(REMOVE_RECURSE "${stage}" "${OUTPUT}")
file(MAKE_DIRECTORY "${rootfs}/licenses" "${OUTPUT}/blobs/sha256")
execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --strip --prefix "${stage}/install"
    OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY
)
file(GLOB licenses LIST_DIRECTORIES false "${stage}/install/${LICENSES}/*")
if(NOT licenses)
    message(FATAL_ERROR "the install holds no licence texts in ${LICENSES}, and the image must carry them: "
                        "configure with -DUPLOADER_INSTALL_LICENSES=ON")
endif()
file(COPY_FILE "${stage}/install/${BINDIR}/uploader" "${rootfs}/uploader")
file(CHMOD "${rootfs}/uploader" "${rootfs}/licenses" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(license IN LISTS licenses)
    get_filename_component(name "${license}" NAME)
    file(COPY_FILE "${license}" "${rootfs}/licenses/${name}")
    file(CHMOD "${rootfs}/licenses/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

# The layer: its digest names the compressed blob, its diff_id the tar.
execute_process(
    COMMAND "${TAR}" --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
            --mtime=@${EPOCH} --directory "${rootfs}" uploader licenses
    OUTPUT_FILE "${stage}/layer.tar"
    COMMAND_ERROR_IS_FATAL ANY
)
file(SHA256 "${stage}/layer.tar" diffId)
execute_process(
    COMMAND "${GZIP}" -9n --stdout "${stage}/layer.tar"
    OUTPUT_FILE "${stage}/layer.tar.gz"
    COMMAND_ERROR_IS_FATAL ANY
)

# blob(VARIABLE FILE): moves FILE into the layout's blobs, by its digest;
# VARIABLE is the JSON descriptor's digest and size, keys in order.
function(blob variable file)
    file(SHA256 "${file}" digest)
    file(SIZE "${file}" size)
    file(RENAME "${file}" "${OUTPUT}/blobs/sha256/${digest}")
    set(${variable} "\"digest\":\"sha256:${digest}\"" PARENT_SCOPE)
    set(${variable}_SIZE "\"size\":${size}" PARENT_SCOPE)
endfunction()
blob(layer "${stage}/layer.tar.gz")

set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE "${stage}/config.json"
    "{\"architecture\":\"${ARCH}\",\"config\":{\"Entrypoint\":[\"/uploader\"]},"
    "\"created\":\"${created}\",\"os\":\"linux\","
    "\"rootfs\":{\"diff_ids\":[\"sha256:${diffId}\"],\"type\":\"layers\"}}")
blob(config "${stage}/config.json")

file(WRITE "${stage}/manifest.json"
    "{\"config\":{${config},\"mediaType\":\"application/vnd.oci.image.config.v1+json\",${config_SIZE}},"
    "\"layers\":[{${layer},\"mediaType\":\"application/vnd.oci.image.layer.v1.tar+gzip\",${layer_SIZE}}],"
    "\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\",\"schemaVersion\":2}")
blob(manifest "${stage}/manifest.json")

file(WRITE "${OUTPUT}/index.json"
    "{\"manifests\":[{\"annotations\":{\"org.opencontainers.image.ref.name\":\"${TAG}\"},"
    "${manifest},\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\","
    "\"platform\":{\"architecture\":\"${ARCH}\",\"os\":\"linux\"},${manifest_SIZE}}],"
    "\"mediaType\":\"application/vnd.oci.image.index.v1+json\",\"schemaVersion\":2}")
file(WRITE "${OUTPUT}/oci-layout" "{\"imageLayoutVersion\":\"1.0.0\"}")
file(REMOVE_RECURSE "${stage}")
string(REGEX MATCH "sha256:[0-9a-f]+" digest "${manifest}")
message(STATUS "image ${OUTPUT}:${TAG}, ${digest}")
