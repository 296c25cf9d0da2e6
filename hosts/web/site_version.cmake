# Writes the service worker (OUTPUT) from its template (TEMPLATE): the files it keeps
# (FILES, names in SITE_DIR) and the site's version, a hash of the names and contents of
# every file of the site (HASHED), so that any change of the site is a new worker.
#   cmake -DSITE_DIR=... -DTEMPLATE=... -DOUTPUT=... -DFILES="a;b" -DHASHED="a;b;c" -P site_version.cmake
set(listing "")
foreach(name IN LISTS HASHED)
  file(SHA256 ${SITE_DIR}/${name} hash)
  string(APPEND listing "${name} ${hash}\n")
endforeach()
string(SHA256 version "${listing}")
string(SUBSTRING ${version} 0 16 SITE_VERSION)
set(names "")
foreach(name IN LISTS FILES)
  list(APPEND names "\"${name}\"")
endforeach()
list(JOIN names ", " joined)
set(SITE_FILES "[\"./\", ${joined}]")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
