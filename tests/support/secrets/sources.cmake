# A private session bus with a Secret Service (dbus-daemon, gnome-keyring-daemon).
target_sources(quorvel_testsupport PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SecretServiceDaemon.cpp)
