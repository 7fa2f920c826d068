# CPack runs this after it has installed the zip's files into its staging folder, stripped, and before
# it zips them: packaging/windows/sign.sh signs the staged PELKWARDT.EXE when PELKWARDT_SIGN_CERT and
# PELKWARDT_SIGN_KEY are set, and does nothing otherwise.
set(executable "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/PELKWARDT/PELKWARDT.EXE")
if(NOT EXISTS "${executable}")
  message(FATAL_ERROR "sign_staged.cmake: no ${executable} to sign")
endif()
execute_process(COMMAND bash "${CPACK_PELKWARDT_SIGN_SCRIPT}" "${executable}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "sign_staged.cmake: signing ${executable} failed")
endif()
