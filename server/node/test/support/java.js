'use strict';
// Java programs run from the tests: the verifier's command line, and small mains compiled here
// against the dev build's jars.

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

/** Runs `java args`, writing `input` to its standard input; resolves to { code, stdout, stderr }. */
function runJava(args, input = null, { timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn('java', args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout: Buffer.concat(out), stderr: Buffer.concat(err).toString('utf8') });
    });
    child.stdin.end(input);
  });
}

/**
 * Compiles the test's Java sources (test/java/NAME.java) against `classpath` into a folder of its
 * own, once per set of sources and jars, and returns the folder.
 */
function compileJava(sources, classpath) {
  const files = sources.map((name) => path.join(__dirname, '..', 'java', name + '.java'));
  const hash = crypto.createHash('sha256');
  for (const file of files) hash.update(fs.readFileSync(file));
  hash.update(classpath.join(':'));
  for (const jar of classpath) hash.update(String(fs.statSync(jar).mtimeMs));
  const out = path.join(os.tmpdir(), 'ruxo-node-java-' + hash.digest('hex').slice(0, 16));
  if (!fs.existsSync(path.join(out, '.done'))) {
    fs.mkdirSync(out, { recursive: true });
    execFileSync('javac', ['--release', '11', '-encoding', 'UTF-8', '-d', out, '-cp', classpath.join(':'), ...files],
      { stdio: ['ignore', 'inherit', 'inherit'] });
    fs.writeFileSync(path.join(out, '.done'), '');
  }
  return out;
}

/** The lines of a command line's output, as byte strings. */
function lines(stdout) {
  const text = stdout.toString('latin1');
  return (text.endsWith('\n') ? text.slice(0, -1) : text).split('\n');
}

module.exports = { runJava, compileJava, lines };
