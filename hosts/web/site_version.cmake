# Writes the service worker (OUTPUT) from its template (TEMPLATE): the site's files (FILES,
# names in SITE_DIR) and the site's version, a hash of their names and contents, so that
# any change of the site is a new worker.
#   cmake -DSITE_DIR=... -DTEMPLATE=... -DOUTPUT=... -DFILES="a;b" -P site_version.cmake
set(listing "")
set(names "")
foreach(name IN LISTS FILES)
  file(SHA256 ${SITE_DIR}/${name} hash)
  string(APPEND listing "${name} ${hash}\n")
  list(APPEND names "\"${name}\"")
endforeach()
string(SHA256 version "${listing}")
string(SUBSTRING ${version} 0 16 SITE_VERSION)
list(JOIN names ", " joined)
set(SITE_FILES "[\"./\", ${joined}]")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
