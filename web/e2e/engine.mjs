// Browser checks of the engine for the page in Debian's Chromium: the dev server serves the
// built module at engine/tessik-web.wasm, the bridge compiles it with streaming, and a real
// model is meshed in the page's thread and in a worker given the page's compiled module. Skips
// (and passes) when the module is not built.
//
// Usage: node e2e/engine.mjs

import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { checkList, expect, gpuPagePath, launchBrowser, serveSources, webDir } from './browser.mjs';

const moduleFile =
  process.env.QUOVIX_ENGINE_WASM ||
  resolve(webDir, '../build/wasm/engine/processing/tessik-web.wasm');
const modelFile = [
  resolve(webDir, '../../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc'),
  resolve(webDir, '../engine/processing/tests/fixtures/synthetic-building-2x3.ifc'),
].find((f) => existsSync(f));

const { check, fail, exit } = checkList({ stacks: true });
if (!existsSync(moduleFile)) {
  console.log(`skip: the engine module ${moduleFile} is not built`);
  exit({ allowNone: true });
}

let server;
let browser;
try {
  server = await serveSources();
  browser = await launchBrowser({ gpu: false });
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console.error: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.goto(server.url(gpuPagePath('engine')), { waitUntil: 'load' });
  await page.waitForFunction(() => window.__engineCheck !== undefined, null, { timeout: 30_000 });
  const model = readFileSync(modelFile).toString('base64');

  let inPage = null;
  await check('the page compiles the served engine with streaming and meshes a model', async () => {
    inPage = await page.evaluate((b64) => window.__engineCheck.inPage(b64), model);
    expect(inPage.jobs > 0 && inPage.meshes > 0 && inPage.triangles > 0, JSON.stringify(inPage));
    expect(inPage.finite, 'a position is not finite');
    const warnings = await page.evaluate(() => window.__engineCheck.warnings);
    expect(warnings.length === 0, `the streaming compile fell back: ${warnings.join('\n')}`);
  });

  await check('a worker given the page’s compiled module meshes the same model alike', async () => {
    const inWorker = await page.evaluate((b64) => window.__engineCheck.inWorker(b64), model);
    expect(inWorker.sameModule, 'a second location spelling compiled the module again');
    expect(
      inPage && inWorker.meshes === inPage.meshes && inWorker.triangles === inPage.triangles,
      `worker ${JSON.stringify(inWorker)} against page ${JSON.stringify(inPage)}`,
    );
  });

  await check('a missing engine asset is broadcast as a page event naming the caller', async () => {
    const detail = await page.evaluate(() => window.__engineCheck.missing());
    expect(detail.caller === 'browser check', JSON.stringify(detail));
    expect(
      /Failed to load the engine binary for browser check/.test(detail.message),
      detail.message,
    );
  });

  // The unreachable asset's two attempts and its failure are logged; nothing else may be.
  const unexpected = problems.filter(
    (p) => !/Failed to load resource|shared engine compile failed/.test(p),
  );
  if (unexpected.length) fail('the page logged problems', new Error(unexpected.join('\n')));
} catch (err) {
  fail('the engine checks ran', err);
} finally {
  await browser?.close();
  await server?.close();
}
exit();
