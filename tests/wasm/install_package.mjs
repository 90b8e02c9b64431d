// Installs the npm package the way a user gets it: `npm pack` of the staged
// package, then `npm install` of the tarball into a fresh project, offline
// (the tarball and npm's cache only). The user's files given after the
// project directory are copied into the project beside its node_modules.
//   node install_package.mjs NPM PACKAGE_DIR PROJECT_DIR [FILE...]
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';

const [npm, packageDir, projectDir, ...userFiles] = process.argv.slice(2);
if (!projectDir) {
  console.error('usage: install_package.mjs NPM PACKAGE_DIR PROJECT_DIR [FILE...]');
  process.exit(2);
}
const project = resolve(projectDir);
rmSync(project, { recursive: true, force: true });
mkdirSync(project, { recursive: true });
const cache = join(project, '..', 'npm-cache');
const run = (args, cwd) => execFileSync(npm, [...args, '--cache', cache, '--no-audit', '--no-fund', '--no-update-notifier'],
  { cwd, encoding: 'utf8', timeout: 120000, stdio: ['ignore', 'pipe', 'inherit'] });

const [packed] = JSON.parse(run(['pack', '--json', '--pack-destination', project], resolve(packageDir)));
console.log(`packed ${packed.filename}: ${packed.size} bytes, ${packed.unpackedSize} unpacked, ` +
  `${packed.entryCount} files: ${packed.files.map((f) => f.path).join(' ')}`);

writeFileSync(join(project, 'package.json'),
  JSON.stringify({ name: 'sheen-user', version: '1.0.0', private: true, type: 'module' }, null, 2) + '\n');
run(['install', '--offline', `./${packed.filename}`], project);
const installed = readdirSync(join(project, 'node_modules', 'sheen-effect')).sort();
console.log(`installed node_modules/sheen-effect: ${installed.join(' ')}`);
for (const file of userFiles) copyFileSync(file, join(project, basename(file)));
