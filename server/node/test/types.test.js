'use strict';
// The hand-written types compile against a typed sample (ES module and CommonJS), and the package
// loads with require and with import, by its own name, giving the same objects.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

test('index.d.ts checks a typed sample with tsc --noEmit', () => {
  const tsc = path.join(__dirname, '..', 'node_modules', 'typescript', 'bin', 'tsc');
  execFileSync(process.execPath, [tsc, '--noEmit', '-p', path.join(__dirname, 'types', 'tsconfig.json')], { stdio: 'pipe' });
});

test('require and import give the same objects', async () => {
  const required = require('ruxo-verify');
  const imported = await import('ruxo-verify');
  assert.equal(imported.default, required);
  for (const name of Object.keys(required)) assert.equal(imported[name], required[name], name);
  assert.deepEqual(Object.keys(imported).filter((name) => name !== 'default').sort(), Object.keys(required).sort());
});
