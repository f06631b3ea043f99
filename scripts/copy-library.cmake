# Copies the script library KEZ_FROM into KEZ_TO (lib/kez3.0 of the build
# tree).  file(COPY) skips files whose copy is up to date, so a build that
# changed nothing touches nothing.
file(COPY ${KEZ_FROM}/ DESTINATION ${KEZ_TO} PATTERN .gitignore EXCLUDE)
