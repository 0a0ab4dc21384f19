# cmake -DTEMPLATE=<Info.plist.in> -DOUTPUT=<file> -DCLIENT=<agent program> -DBUILD=<number> -P this
# Writes the helper's Info property list admitting the agent program as it was built.
file(REAL_PATH "${CLIENT}" CORVANE_CLIENT_PATH)
file(SHA256 "${CORVANE_CLIENT_PATH}" CORVANE_CLIENT_SHA256)
set(CORVANE_HELPER_BUILD "${BUILD}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
