// What the checks that walk a user through the built front end with sample models share: the
// skips (77) without Chromium, the models, the engine module or WebGPU; one page of the build in
// Chromium with its errors recorded; files dropped or ready waited for as a user's drop does;
// screenshots; and the steps that each start where the one before left the page.

import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import {
  browserPath,
  checkList,
  distSnapshot,
  ENGINE_FILE,
  expect,
  launchBrowser,
  modelsDir,
  outDir,
  serveFolder,
} from './browser.mjs';

/** The exit status CTest reads as skipped. */
export const SKIP = 77;

export function skip(why) {
  console.log(`skip: ${why}`);
  process.exit(SKIP);
}

/** The paths of the sample models `names`; skips when one is missing. */
export function requireSamples(names) {
  return names.map((name) => {
    const path = join(modelsDir, name);
    if (!existsSync(path)) skip(`${name} is not in ${modelsDir}`);
    return path;
  });
}

/** A private copy of the built front end (`distSnapshot`); skips when it has no engine module. */
export function builtFrontEnd() {
  const dist = distSnapshot();
  if (!existsSync(join(dist.dir, ENGINE_FILE))) {
    dist.remove();
    skip(`the built front end has no ${ENGINE_FILE} (the engine is not built)`);
  }
  return dist;
}

/**
 * A fresh page at `url` once the front end has booted, with its errors and console errors in
 * `problems`; with `gpu`, `gpu` tells whether the canvas got WebGPU.
 */
export async function openPage(
  browser,
  url,
  { gpu = true, viewport = { width: 1280, height: 800 }, acceptDownloads = false } = {},
) {
  const context = await browser.newContext({ viewport, acceptDownloads });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console.error: ${m.text()}`);
  });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__quovixBooted === true, null, { timeout: 15_000 });
  const ready = !gpu
    ? true
    : await page
        .waitForFunction(
          () => document.querySelector('.ifc-canvas')?.getAttribute('data-gpu-ready') === 'true',
          null,
          { timeout: 30_000 },
        )
        .then(() => true)
        .catch(() => false);
  return { context, page, problems, gpu: ready };
}

/** Drops files ([name, bytes] pairs) on the left half of the canvas, as a user's drag does. */
export async function dropFiles(page, files) {
  const transfer = await page.evaluateHandle(
    (list) => {
      const t = new DataTransfer();
      for (const { b64, name } of list) {
        const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        t.items.add(new File([data], name, { type: 'application/octet-stream' }));
      }
      return t;
    },
    files.map(([name, bytes]) => ({ b64: Buffer.from(bytes).toString('base64'), name })),
  );
  const box = await page.locator('.ifc-canvas').boundingBox();
  const at = { clientX: box.x + box.width * 0.25, clientY: box.y + box.height / 2 };
  for (const type of ['dragenter', 'dragover', 'drop'])
    await page.dispatchEvent('.ifc-canvas', type, { dataTransfer: transfer, ...at });
}

export const dropFile = (page, name, bytes) => dropFiles(page, [[name, bytes]]);

/** Waits until every open model is loaded. */
export const waitReady = (page, timeout) =>
  page.waitForFunction(() => window.__q13Ready?.().ready === true, null, { timeout });

/**
 * `shoot(page, name, clip)` saves a screenshot (of `clip` only, when given) as
 * "quovix-<prefix>-<name>.png" in the output folder and gives it back decoded.
 */
export const shooter = (prefix) => async (page, name, clip) => {
  const path = join(outDir, `quovix-${prefix}-${name}.png`);
  const bytes = await page.screenshot(clip ? { clip } : {});
  writeFileSync(path, bytes);
  console.log(`     screenshot: ${path}`);
  return PNG.sync.read(bytes);
};

/**
 * Runs the [name, fn] steps in order as checks; after a failure the rest are reported as not
 * run, since each starts where the one before left the page. `failed()` runs when a step fails
 * (a screenshot), `ran(name, ms)` after each.
 */
export async function runSteps({ check, fail }, steps, { failed, ran } = {}) {
  let broken = null;
  for (const [name, fn] of steps) {
    if (broken) {
      fail(name, `not run: "${broken}" failed`);
      continue;
    }
    let ok = true;
    const t0 = Date.now();
    await check(name, async () => {
      try {
        await fn();
      } catch (err) {
        ok = false;
        await failed?.().catch(() => undefined);
        throw err;
      }
    });
    ran?.(name, Date.now() - t0);
    if (!ok) broken = name;
  }
}

/**
 * The whole run of a check on the built front end: skips without Chromium, the sample `models`,
 * the engine module or WebGPU; serves the build; opens one page (`page` options as `openPage`)
 * and gives `body` { browser, server, view, page, check, fail }; then checks that the page
 * reported no error and closes it, runs `after` with the same, and exits with the summary.
 */
export async function sampleSession({ models, page: pageOptions = {} }, body, { after } = {}) {
  if (!existsSync(browserPath)) skip(`no Chromium at ${browserPath}`);
  requireSamples(models);
  const dist = builtFrontEnd();
  const { check, fail, exit } = checkList();
  let server;
  let browser;
  try {
    server = await serveFolder(dist.dir);
    browser = await launchBrowser();
    const view = await openPage(browser, server.url('/'), pageOptions);
    if (!view.gpu) {
      await browser.close();
      await server.close();
      dist.remove();
      skip('the browser gives no WebGPU canvas');
    }
    const ctx = { browser, server, view, page: view.page, check, fail };
    await body(ctx);
    await check('the page reported no error', async () => {
      expect(view.problems.length === 0, view.problems.join('\n'));
    });
    await view.context.close();
    await after?.(ctx);
  } catch (err) {
    fail('setup', err);
  } finally {
    await browser?.close();
    await server?.close();
    dist.remove();
  }
  exit();
}
