// Browser checks of the page's STEP scan in Debian's Chromium: a production build of a small page
// (minified like the app, so the worker's script text is the one users get), the record cases
// and the largest sample model scanned by the real worker and by the tokenizer.
//
// Usage: node e2e/scan.mjs

import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { build } from 'vite';
import { checkList, expect, launchBrowser, webDir } from './browser.mjs';

const { check, fail, exit } = checkList({ stacks: true });

const MIME = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

function serve(root) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    try {
      if (!file.startsWith(root + sep) || !statSync(file).isFile()) throw new Error('not found');
      // The same isolation headers as the desktop's scheme: the worker must start under them.
      res.writeHead(200, {
        'Content-Type': MIME[extname(file)] ?? 'application/octet-stream',
        'Cross-Origin-Opener-Policy': 'same-origin',
        'Cross-Origin-Embedder-Policy': 'require-corp',
      });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

function largestSample() {
  const root = join(webDir, '..', '..', 'shared', 'ifc', 'real-models');
  if (!existsSync(root)) return null;
  const files = readdirSync(root)
    .filter((f) => /\.ifc$/i.test(f))
    .map((f) => join(root, f))
    .sort((a, b) => statSync(b).size - statSync(a).size);
  return files[0] ?? null;
}

const CASES = [
  [
    'records, a comment before "=", a lower-case keyword',
    "#1 /* was #7 */ = ifcwall('a;b');\n#2=IFCX(#1);\n",
  ],
  ['an oversized id', '#4294967296=IFCWALL(#1,#2);\n#3=IFCX();'],
  ['an unescaped apostrophe', "#1=IFCLABEL('it's');\n#2=IFCX('ok');\n"],
  ['a file cut in a keyword', '#1=IFCX();\n#2=IFCWA'],
  ['an empty buffer', ''],
];

const dist = mkdtempSync(join(tmpdir(), 'quovix-scan-e2e-'));
let server;
let browser;
try {
  await build({
    root: join(webDir, 'e2e', 'scan_page'),
    configFile: false,
    base: './',
    logLevel: 'warn',
    build: { outDir: dist, emptyOutDir: true, target: 'es2022', minify: true },
  });
  server = await serve(dist);
  const url = `http://127.0.0.1:${server.address().port}/`;
  browser = await launchBrowser({ gpu: false });
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__scan !== undefined, null, { timeout: 10_000 });
  const scan = (bytes) =>
    page.evaluate((b64) => window.__scan(b64), Buffer.from(bytes).toString('base64'));

  await check('the minified worker and the tokenizer agree on every record case', async () => {
    for (const [name, text] of CASES) {
      const r = await scan(Buffer.from(text, 'utf8'));
      expect(
        r.worker.path === 'worker',
        `${name}: the worker did not run (${r.worker.warnings.join('; ')})`,
      );
      expect(r.tokenizer.path === 'tokenizer', `${name}: path ${r.tokenizer.path}`);
      const { path: _w, ...worker } = r.worker;
      const { path: _t, ...tokenizer } = r.tokenizer;
      expect(
        JSON.stringify(worker) === JSON.stringify(tokenizer),
        `${name}: worker ${JSON.stringify(worker)} tokenizer ${JSON.stringify(tokenizer)}`,
      );
      expect(r.intact, `${name}: the page's bytes were handed away`);
    }
  });

  const sample = largestSample();
  if (sample) {
    await check('the largest sample model: both scanners find the same records', async () => {
      const r = await scan(readFileSync(sample));
      expect(
        r.worker.path === 'worker',
        `the worker did not run (${r.worker.warnings.join('; ')})`,
      );
      expect(r.worker.refs.length > 1000, `only ${r.worker.refs.length} records`);
      expect(
        JSON.stringify(r.worker.refs) === JSON.stringify(r.tokenizer.refs),
        'the records differ',
      );
      expect(r.worker.malformed === 0 && r.worker.oversized === 0, 'refusals in a sound model');
    });
  }
  await check('no page errors', async () => expect(problems.length === 0, problems.join('\n')));
} catch (err) {
  fail('setup', err);
} finally {
  await browser?.close();
  server?.close();
  rmSync(dist, { recursive: true, force: true });
}

exit();
