// Browser checks of meshing in the page: Debian's Chromium, no desktop bridge, the built front end
// (web/dist, rebuilt when stale) served from a loopback server with the isolation headers. Sample
// models are given to the page through its own file picker; what it draws is compared with the
// native engine's elements for the same file (`tessik-bench mesh --elements-json`).
//
// Usage: node e2e/engine.mjs
//   QUOVIX_SAMPLE_MODELS  folder of the sample models (default ../../shared/ifc/real-models)
//   QUOVIX_ENGINE_REFS    folder of "<file>.json" written by tessik-bench --elements-json; without
//                         it, QUOVIX_TESSIK_BENCH (default ../build/test/engine/core/tessik-bench)
//                         writes them now
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)
// Exits 77 (skipped) when the sample models or the built engine module are absent.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { get } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { PNG } from 'pngjs';
import {
  checkList,
  ENGINE_FILE,
  expect,
  launchBrowser,
  modelsDir,
  outDir,
  serveFolder,
  serveSources,
  webDir,
} from './browser.mjs';
import { projectedRect } from './replay.mjs';
import { builtFrontEnd, requireSamples } from './session.mjs';

const MINI = join(modelsDir, 'ISSUE_021_Mini Project.ifc');
const HOUSE = join(modelsDir, 'IfcOpenHouse_IFC4.ifc');
const LOAD_TIMEOUT = 90_000;

/** The native engine's elements of `file`, keyed by GlobalId ("#id" for those without). */
function referenceKeys(file) {
  const name = `${basename(file)}.json`;
  const given = process.env.QUOVIX_ENGINE_REFS;
  let json;
  if (given && existsSync(join(given, name))) {
    json = readFileSync(join(given, name), 'utf8');
  } else {
    const bench =
      process.env.QUOVIX_TESSIK_BENCH ||
      resolve(webDir, '..', 'build/test/engine/core/tessik-bench');
    if (!existsSync(bench)) return null;
    const dir = mkdtempSync(join(tmpdir(), 'quovix-refs-'));
    try {
      const out = join(dir, name);
      execFileSync(bench, ['mesh', file, '--elements-json', out], {
        stdio: 'ignore',
        timeout: 120_000,
      });
      json = readFileSync(out, 'utf8');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
  return new Set(Object.keys(JSON.parse(json).elements));
}

/**
 * Express id → GlobalId of every rooted record of a STEP file: the GlobalId is a rooted entity's
 * first attribute, a 22-character quoted text.
 */
function globalIds(bytes) {
  const text = bytes.toString('latin1');
  const ids = new Map();
  const record = /#(\d+)\s*=\s*IFC[A-Z0-9_]*\s*\(\s*'([0-9A-Za-z_$]{22})'/gi;
  for (const m of text.matchAll(record)) ids.set(Number(m[1]), m[2]);
  return ids;
}

const keysOf = (drawn, ids) => new Set(drawn.map((id) => ids.get(id) ?? `#${id}`));

function differences(a, b) {
  const missing = [...a].filter((k) => !b.has(k));
  const extra = [...b].filter((k) => !a.has(k));
  return { missing, extra };
}

/** The content type the server gives `url`. */
const contentType = (url) =>
  new Promise((ok, fail) => {
    get(url, (res) => {
      res.resume();
      ok(res.headers['content-type']);
    }).on('error', fail);
  });

/**
 * A fresh page of the built front end that records its console, its errors and the workers it
 * starts. `init` runs in the page before its scripts (to change what the page sees).
 */
async function openPage(browser, url, init) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const logs = [];
  const problems = [];
  const workers = [];
  page.on('console', (m) => logs.push(m.text()));
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('worker', (w) => workers.push(w.url()));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__quovixBooted === true, null, { timeout: 15_000 });
  await page.waitForFunction(
    () => document.querySelector('.ifc-canvas')?.getAttribute('data-gpu-ready') === 'true',
    null,
    { timeout: 30_000 },
  );
  return { context, page, logs, problems, workers };
}

/** Gives the page a model through its file picker; waits until it is drawn or a notice shows. */
async function giveModel(view, name, buffer) {
  const t0 = Date.now();
  await view.page.setInputFiles('[data-open-input]', {
    name,
    mimeType: 'application/octet-stream',
    buffer,
  });
  await view.page.waitForFunction(
    () => window.__q13Ready?.().ready === true || document.querySelector('[data-open-error]'),
    null,
    { timeout: LOAD_TIMEOUT },
  );
  const notice = await view.page.locator('[data-open-error]').first();
  const failed = (await notice.count()) > 0 ? await notice.innerText() : null;
  return { failed, ms: Date.now() - t0 };
}

// Geometry workers, told apart from any other worker of the page (a scan worker) by name.
const geometryWorkers = (workers) => workers.filter((u) => /geometry|prepass/i.test(u));

/**
 * The drawn scene: a screenshot saved as `shot`, and the share of the models' projected box
 * whose pixels differ from the background.
 */
async function drawnShare(view, shot) {
  await view.page.waitForTimeout(300);
  const pose = await view.page.evaluate(() => window.__q13GetCameraPose());
  expect(!pose.error, `camera pose: ${pose.error}`);
  const bounds = await view.page.evaluate(() => window.__quovixModelBounds());
  expect(bounds, 'the viewer has no model bounds');
  const canvas = view.page.locator('canvas').first();
  const box = await canvas.boundingBox();
  const png = PNG.sync.read(await canvas.screenshot());
  writeFileSync(shot, PNG.sync.write(png));
  console.log(`     screenshot: ${shot}`);
  const scale = png.width / (box?.width || png.width);
  const px = (x, y) => {
    const i = (Math.round(y * scale) * png.width + Math.round(x * scale)) * 4;
    return [png.data[i], png.data[i + 1], png.data[i + 2]];
  };
  const background = px(2, 2);
  const rect = projectedRect(pose, bounds);
  expect(rect && rect.x1 > rect.x0 && rect.y1 > rect.y0, `scene box ${JSON.stringify(rect)}`);
  let differ = 0;
  let all = 0;
  for (let y = rect.y0; y <= rect.y1; y += 2)
    for (let x = rect.x0; x <= rect.x1; x += 2) {
      const p = px(x, y);
      all++;
      const d =
        Math.abs(p[0] - background[0]) +
        Math.abs(p[1] - background[1]) +
        Math.abs(p[2] - background[2]);
      if (d > 24) differ++;
    }
  return differ / all;
}

async function main() {
  requireSamples([basename(MINI), basename(HOUSE)]);
  const dist = builtFrontEnd();
  const { check, fail, exit } = checkList();
  const mini = readFileSync(MINI);
  const house = readFileSync(HOUSE);
  let server;
  let refused;
  let browser;
  try {
    server = await serveFolder(dist.dir);
    browser = await launchBrowser();

    await check('the built front end and the dev server give shared memory', async () => {
      const dev = await serveSources();
      try {
        for (const [label, url] of [
          ['loopback server of dist/', server.url('/')],
          ['Vite dev server', dev.url('/')],
        ]) {
          const context = await browser.newContext();
          const page = await context.newPage();
          await page.goto(url, { waitUntil: 'load' });
          const seen = await page.evaluate(() => ({
            isolated: self.crossOriginIsolated,
            shared: typeof SharedArrayBuffer,
          }));
          await context.close();
          expect(
            seen.isolated === true && seen.shared === 'function',
            `${label}: ${JSON.stringify(seen)}`,
          );
        }
      } finally {
        await dev.close();
      }
      const type = await contentType(server.url(`/${ENGINE_FILE}`));
      expect(type === 'application/wasm', `the engine is served as ${type}`);
    });

    const refs = { mini: referenceKeys(MINI), house: referenceKeys(HOUSE) };
    const compare = (label, expected, drawn, ids) => {
      if (!expected) {
        console.log(`     ${label}: no tessik-bench reference, ids not compared`);
        return;
      }
      const got = keysOf(drawn, ids);
      const { missing, extra } = differences(expected, got);
      expect(
        missing.length === 0 && extra.length === 0,
        `${label}: ${missing.length} of the native engine's elements not drawn ` +
          `(${missing.slice(0, 8).join(', ')}), ${extra.length} drawn that it has not ` +
          `(${extra.slice(0, 8).join(', ')})`,
      );
    };

    await check(
      'Mini Project (3.4 MB) meshes in workers, is drawn, and its elements are the native ones',
      async () => {
        const view = await openPage(browser, server.url('/'));
        const { failed, ms } = await giveModel(view, basename(MINI), mini);
        expect(!failed, `the page refused the model: ${failed}`);
        console.log(`     opened in ${ms} ms`);
        const counted = view.logs.find(
          (l) => /\bworkers?\b/i.test(l) && /\b(cores|memory|jobs|max|min)\b/.test(l),
        );
        expect(counted, `no log line names the worker count and reason:\n${view.logs.join('\n')}`);
        console.log(`     log: ${counted}`);
        expect(
          geometryWorkers(view.workers).length >= 1,
          `no geometry worker started: ${view.workers.join(', ')}`,
        );
        const share = await drawnShare(view, join(outDir, 'quovix-engine-mini.png'));
        console.log(`     ${(share * 100).toFixed(1)} % of the scene box is drawn`);
        expect(share >= 0.2, `only ${(share * 100).toFixed(1)} % of the scene box is drawn`);
        const drawn = await view.page.evaluate(() => window.__quovixDrawnIds());
        compare('Mini Project', refs.mini, drawn, globalIds(mini));
        expect(view.problems.length === 0, view.problems.join('\n'));
        await view.context.close();
      },
    );

    await check(
      "IfcOpenHouse meshes in the page's thread, is drawn, and its elements are the native ones",
      async () => {
        const view = await openPage(browser, server.url('/'));
        const { failed } = await giveModel(view, basename(HOUSE), house);
        expect(!failed, `the page refused the model: ${failed}`);
        const started = geometryWorkers(view.workers);
        expect(started.length === 0, `geometry workers started: ${started.join(', ')}`);
        const share = await drawnShare(view, join(outDir, 'quovix-engine-house.png'));
        console.log(`     ${(share * 100).toFixed(1)} % of the scene box is drawn`);
        expect(share >= 0.2, `only ${(share * 100).toFixed(1)} % of the scene box is drawn`);
        const drawn = await view.page.evaluate(() => window.__quovixDrawnIds());
        compare('IfcOpenHouse', refs.house, drawn, globalIds(house));
        expect(view.problems.length === 0, view.problems.join('\n'));
        await view.context.close();
      },
    );

    // Without shared memory (a server that does not isolate the page) or with one logical
    // processor, large bytes mesh in the page's thread, and the geometry is still complete.
    const plain = await serveFolder(dist.dir, { isolate: false });
    const onePage = () =>
      Object.defineProperty(Navigator.prototype, 'hardwareConcurrency', { get: () => 1 });
    for (const [label, origin, init] of [
      ['with one logical processor', server, onePage],
      ['without cross-origin isolation', plain, undefined],
    ]) {
      await check(`${label}, Mini Project meshes in the page's thread, completely`, async () => {
        const view = await openPage(browser, origin.url('/'), init);
        const isolated = await view.page.evaluate(() => self.crossOriginIsolated);
        expect(isolated === (origin === server), `crossOriginIsolated is ${isolated}`);
        const { failed } = await giveModel(view, basename(MINI), mini);
        expect(!failed, `the page refused the model: ${failed}`);
        const started = geometryWorkers(view.workers);
        expect(started.length === 0, `geometry workers started: ${started.join(', ')}`);
        const drawn = await view.page.evaluate(() => window.__quovixDrawnIds());
        compare(`Mini Project ${label}`, refs.mini, drawn, globalIds(mini));
        await view.context.close();
      });
    }
    await plain.close();

    await check(
      'Mini Project without its last 100 bytes opens with what it has and warns (#3695)',
      async () => {
        const view = await openPage(browser, server.url('/'));
        const cut = mini.subarray(0, mini.length - 100);
        const { failed } = await giveModel(view, 'Mini Project cut.ifc', cut);
        expect(!failed, `the page refused the cut model: ${failed}`);
        const warned = view.logs.find((l) => l.includes('(#3695)'));
        expect(warned, `no "(#3695)" warning:\n${view.logs.slice(-20).join('\n')}`);
        console.log(`     log: ${warned}`);
        const drawn = await view.page.evaluate(() => window.__quovixDrawnIds());
        expect(drawn.length > 0, 'nothing of the cut model is drawn');
        if (refs.mini) {
          const { extra } = differences(refs.mini, keysOf(drawn, globalIds(mini)));
          expect(extra.length === 0, `elements drawn that the whole file has not: ${extra}`);
        }
        await view.context.close();
      },
    );

    const enginePath = `/${ENGINE_FILE}`;
    refused = await serveFolder(dist.dir, { refuse: (path) => path === enginePath });
    await check(
      'a missing engine file is asked for twice, 300 ms apart, then named on the error card',
      async () => {
        const view = await openPage(browser, refused.url('/'));
        const { failed, ms } = await giveModel(view, basename(HOUSE), house);
        expect(failed, 'the model opened without its engine');
        console.log(`     card after ${ms} ms: ${failed.replace(/\s+/g, ' ')}`);
        const asked = refused.asked(enginePath);
        expect(asked.length === 2, `the engine was asked for ${asked.length} times`);
        expect(asked[1] - asked[0] >= 290, `the retry came after ${asked[1] - asked[0]} ms`);
        expect(/engine/i.test(failed), `the card does not name the engine: ${failed}`);
        const shot = join(outDir, 'quovix-engine-missing.png');
        await view.page.screenshot({ path: shot });
        console.log(`     screenshot: ${shot}`);
        await view.context.close();
      },
    );
  } catch (err) {
    fail('setup', err);
  } finally {
    await browser?.close();
    await server?.close();
    await refused?.close();
    dist.remove();
  }
  exit();
}

await main();
