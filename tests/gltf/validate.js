// Runs the Khronos glTF validator over glb files: node validate.js MODULES_DIR FILE...
// MODULES_DIR is the folder npm installed gltf-validator into. Prints one line per file with its
// counts and every error and warning; exits 0 only when no file has an error or a warning.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, ...files] = process.argv.slice(2);
const validator = require(path.resolve(modules, 'node_modules', 'gltf-validator'));

async function main() {
    let clean = true;
    for (const file of files) {
        const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
            uri: path.basename(file),
            maxIssues: 0,
            // The files hold everything they use; anything else they name is missing.
            externalResourceFunction: (uri) => Promise.reject(new Error('external resource ' + uri)),
        });
        const issues = report.issues;
        console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
                    `${issues.numInfos} infos, ${issues.numHints} hints`);
        for (const m of issues.messages) {
            if (m.severity <= 1)
                console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} at ${m.pointer || '/'}: ${m.message}`);
        }
        if (issues.numErrors !== 0 || issues.numWarnings !== 0)
            clean = false;
    }
    process.exit(clean ? 0 : 1);
}

main().catch((e) => {
    console.error(String(e && e.stack || e));
    process.exit(2);
});
