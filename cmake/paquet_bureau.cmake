# Lays out the desktop package beside the launcher: resources/templates and
# resources/static copied from the sources, with a build identifier of its own,
# so that a new build is extracted again on the next start.
file(REMOVE_RECURSE ${DEST}/resources)
file(COPY ${SRC}/templates ${SRC}/static DESTINATION ${DEST}/resources)
string(TIMESTAMP MAINTENANT "%Y%m%d%H%M%S" UTC)
file(WRITE ${DEST}/resources/static/build_version.txt "bureau-${MAINTENANT}\n")
