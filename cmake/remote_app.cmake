# The browser remote's build: TypeScript under web/remote/, type-checked by
# tsc (a type error fails the build) and bundled by esbuild into one minified
# ES module. The bundle takes the content-hashed URLs of the shared
# stylesheets and icons from the asset step. Only the remote's own sources
# end up in it; typescript from npm is a build-time checker.
#
# Sets qv_remote_bundle (the bundle's path) and, with tests, builds
# qv_remote_lib.mjs, the same modules for node --test.

find_program(QV_NODE node REQUIRED)
find_program(QV_NPM npm REQUIRED)
find_program(QV_ESBUILD esbuild REQUIRED)

set(qv_remote_dir ${PROJECT_SOURCE_DIR}/web/remote)
set(qv_remote_out ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(qv_remote_sources
  src/actions.ts
  src/app.ts
  src/app_store.ts
  src/cue_list.ts
  src/cue_row.ts
  src/cue_text.ts
  src/dom.ts
  src/format.ts
  src/keys.ts
  src/loops.ts
  src/main.ts
  src/password_overlay.ts
  src/playback.ts
  src/records.ts
  src/snapshot_reader.ts
  src/testing.ts
  src/top_bar.ts
  src/vnode.ts
  src/widgets.ts
)
list(TRANSFORM qv_remote_sources PREPEND ${qv_remote_dir}/)

# typescript, pinned by the lock file; scripts/setup.sh installs it too. A
# new build tree takes an install newer than the lock file as it is, rather
# than fetching it again.
set(qv_remote_tools ${qv_remote_dir}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${qv_remote_tools}
  COMMAND sh -c "[ \"$1\" -nt package-lock.json ] && [ \"$1\" -nt package.json ] || \"$0\" ci --no-audit --no-fund --loglevel=error"
          ${QV_NPM} ${qv_remote_tools}
  WORKING_DIRECTORY ${qv_remote_dir}
  DEPENDS ${qv_remote_dir}/package.json ${qv_remote_dir}/package-lock.json
  COMMENT "Installing the browser remote's type checker"
  VERBATIM)

add_custom_command(
  OUTPUT ${qv_remote_out}/remote_typecheck.stamp
  COMMAND ${QV_NODE} ${qv_remote_dir}/node_modules/typescript/bin/tsc --noEmit -p ${qv_remote_dir}
  COMMAND ${CMAKE_COMMAND} -E touch ${qv_remote_out}/remote_typecheck.stamp
  DEPENDS ${qv_remote_sources} ${qv_remote_dir}/tsconfig.json ${qv_remote_tools}
  COMMENT "Type-checking the browser remote"
  VERBATIM)

file(CONFIGURE OUTPUT ${qv_remote_out}/remote.entry.js CONTENT
"import urls from \"${QV_ASSET_URLS_JSON}\";
import { start } from \"${qv_remote_dir}/src/main.ts\";
start(urls);
")

set(qv_remote_bundle ${qv_remote_out}/remote.js)
add_custom_command(
  OUTPUT ${qv_remote_bundle}
  COMMAND ${QV_ESBUILD} ${qv_remote_out}/remote.entry.js --bundle --format=esm --minify
          --target=es2020 --log-level=warning --outfile=${qv_remote_bundle}
  DEPENDS ${qv_remote_out}/remote_typecheck.stamp ${qv_remote_out}/remote.entry.js
          ${qv_remote_sources} ${QV_ASSET_URLS_JSON} qv_ui_assets
  COMMENT "Bundling the browser remote"
  VERBATIM)

set(qv_remote_targets ${qv_remote_bundle})
if(QV_BUILD_TESTS)
  set(QV_REMOTE_LIB ${qv_remote_out}/qv_remote_lib.mjs CACHE INTERNAL "")
  add_custom_command(
    OUTPUT ${QV_REMOTE_LIB}
    COMMAND ${QV_ESBUILD} ${qv_remote_dir}/src/testing.ts --bundle --format=esm
            --platform=node --target=node18 --log-level=warning --outfile=${QV_REMOTE_LIB}
    DEPENDS ${qv_remote_out}/remote_typecheck.stamp ${qv_remote_sources}
    COMMENT "Building the browser remote's modules for node"
    VERBATIM)
  list(APPEND qv_remote_targets ${QV_REMOTE_LIB})
endif()
add_custom_target(qv_remote_app ALL DEPENDS ${qv_remote_targets})
