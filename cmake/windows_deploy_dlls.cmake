# Run by the install step (see windows_deploy.cmake): copies into DEPLOY_BIN every DLL that the
# executables and plugins there import, directly or through another DLL, found in DEPLOY_DIRS.
# The rest must be Windows' own: a missing DLL of ours (Qt5*, lib*) fails the install rather
# than making an archive that does not start.
# In: DEPLOY_OBJDUMP, DEPLOY_DIRS (list), DEPLOY_BIN; DEPLOY_STRIP (optional), which then takes
# the debugging sections out of every executable and DLL installed there, the copies, the
# plugins and the programs themselves (Debian's libstdc++-6.dll is 23 MB with them, 2 without;
# the programs carry those of MinGW's static libraries). Only the install (the packages) is
# stripped: the build tree, where the tests run, keeps them.

# The DLL names in a PE file's import table (objdump -p prints "DLL Name: X").
function(deploy_imports file out)
    execute_process(COMMAND "${DEPLOY_OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "objdump could not read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
    set(names "")
    foreach(line ${lines})
        string(REGEX REPLACE "DLL Name: " "" name "${line}")
        string(STRIP "${name}" name)
        list(APPEND names "${name}")
    endforeach()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Windows compares DLL names without case; the folders searched here may be case-sensitive.
function(deploy_find name out)
    string(TOLOWER "${name}" lower)
    foreach(dir ${DEPLOY_DIRS})
        file(GLOB candidates "${dir}/*.dll" "${dir}/*.DLL")
        foreach(c ${candidates})
            get_filename_component(base "${c}" NAME)
            string(TOLOWER "${base}" base)
            if(base STREQUAL lower)
                set(${out} "${c}" PARENT_SCOPE)
                return()
            endif()
        endforeach()
    endforeach()
    set(${out} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE queue "${DEPLOY_BIN}/*.exe" "${DEPLOY_BIN}/*.dll")
set(seen "")
set(system "")
while(queue)
    list(POP_FRONT queue file)
    deploy_imports("${file}" names)
    foreach(name ${names})
        string(TOLOWER "${name}" key)
        if(key IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${key}")
        # Already deployed (a DLL of the install itself), or found in one of the folders.
        if(EXISTS "${DEPLOY_BIN}/${name}")
            continue()
        endif()
        deploy_find("${name}" found)
        if(found)
            get_filename_component(base "${found}" NAME)
            message(STATUS "Deploying: ${DEPLOY_BIN}/${base}")
            file(COPY "${found}" DESTINATION "${DEPLOY_BIN}")
            list(APPEND queue "${DEPLOY_BIN}/${base}")
        elseif(key MATCHES "^(qt5|lib)")
            message(FATAL_ERROR "${file} needs ${name}, found in none of: ${DEPLOY_DIRS}")
        else()
            list(APPEND system "${name}")
        endif()
    endforeach()
endwhile()
list(SORT system)
string(REPLACE ";" " " system "${system}")
message(STATUS "Left to Windows: ${system}")

# The PE header's time stamp (seconds since 1970) of FILE.
function(deploy_pe_time_stamp file out)
    file(READ "${file}" lfanew OFFSET 60 LIMIT 4 HEX)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" lfanew "${lfanew}")
    math(EXPR at "0x${lfanew} + 8")
    file(READ "${file}" stamp OFFSET ${at} LIMIT 4 HEX)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" stamp "${stamp}")
    math(EXPR stamp "0x${stamp}")
    set(${out} ${stamp} PARENT_SCOPE)
endfunction()

if(DEPLOY_STRIP)
    file(GLOB_RECURSE shipped "${DEPLOY_BIN}/*.exe" "${DEPLOY_BIN}/*.dll")
    foreach(file ${shipped})
        # strip writes a new time stamp into the header, the current time unless
        # SOURCE_DATE_EPOCH says otherwise: the file's own keeps every package of one build
        # (the ZIP, the installer) byte for byte the same.
        deploy_pe_time_stamp("${file}" stamp)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${stamp}
                                "${DEPLOY_STRIP}" --strip-debug "${file}" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${DEPLOY_STRIP} failed on ${file}")
        endif()
    endforeach()
endif()
