# SPDX-License-Identifier: BSD-2-Clause
# The eleven functions of the public header: all that the shared library
# exports, on every platform. Included by the export checks of libmpaenc.so
# (check_exports.cmake) and of mpaenc.dll (tests/platform/check_dll.cmake).
set(expected
  mpegOutAudioChkSettings mpegOutAudioCheckFirst mpegOutAudioCheckNext
  mpegOutAudioCheckSettings mpegOutAudioDefaults mpegOutAudioDone mpegOutAudioFree
  mpegOutAudioGetLastErrString mpegOutAudioInit mpegOutAudioNew mpegOutAudioPutBytes)
