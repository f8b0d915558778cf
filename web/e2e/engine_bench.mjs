// The page's part of the engine benchmark: model bytes meshed in Debian's Chromium by the engine
// compiled for the web view, as the viewer meshes them, with 1 and with 8 workers; split into
// the pre-pass and the meshing, with the peak worker memory against the pool's estimate of
// 1.5 × the file. Prints `name: value` lines; it is a measurement, not a check.
//
// Usage: node e2e/engine_bench.mjs [MODEL] [--runs N]
//   MODEL defaults to $QUOVIX_SYN20 or /work/perf/syn20.ifc (tools/synthetic_building makes one).

import { existsSync, readFileSync, statSync } from 'node:fs';
import { engineSource, ENGINE_FILE, gpuPagePath, launchBrowser, serveSources } from './browser.mjs';

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt >= 0 ? Math.max(1, Number(args[runsAt + 1]) || 1) : 1;
const model =
  args.find((a, i) => !a.startsWith('--') && args[i - 1] !== '--runs') ||
  process.env.QUOVIX_SYN20 ||
  '/work/perf/syn20.ifc';
const MB = 1024 * 1024;
const ROUTE = '/__engine_bench/model.ifc';

const line = (name, value, digits = 1) =>
  console.log(`${name}: ${typeof value === 'number' ? value.toFixed(digits) : value}`);

if (!existsSync(model)) {
  console.log(`engine_bench: skipped (no model at ${model})`);
  process.exit(0);
}

const bytes = readFileSync(model);
let server;
let browser;
let failed = false;
try {
  server = await serveSources();
  browser = await launchBrowser({ gpu: false });
  const context = await browser.newContext();
  await context.route(`**${ROUTE}`, (route) =>
    route.fulfill({ status: 200, body: bytes, contentType: 'application/octet-stream' }),
  );
  // The page asks for the engine next to itself, as the app's page at the site's root does.
  const engine = engineSource();
  if (existsSync(engine))
    await context.route(`**/e2e/gpu_page/${ENGINE_FILE}`, (route) =>
      route.fulfill({ status: 200, body: readFileSync(engine), contentType: 'application/wasm' }),
    );
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') console.error(`page: ${m.text()}`);
  });
  await page.goto(server.url(gpuPagePath('engine-bench')), { waitUntil: 'load' });
  await page.waitForFunction(() => window.__engineBench !== undefined, null, { timeout: 30_000 });
  const isolated = await page.evaluate(() => self.crossOriginIsolated);
  line('page_cross_origin_isolated', String(isolated));
  line('page_logical_processors', await page.evaluate(() => navigator.hardwareConcurrency), 0);
  line('file_mb', statSync(model).size / 1e6, 1);

  // The page's STEP entity scan: in the scan worker, then with its tokenizer on the page's thread.
  for (const inPage of [false, true]) {
    const scan = await page.evaluate(
      ([url, p]) => window.__engineBench.scan(url, p),
      [ROUTE, inPage],
    );
    const p = `page_scan_${inPage ? 'tokenizer' : 'default'}`;
    if (!scan.ok) {
      console.log(`${p}: failed (${scan.error})`);
      continue;
    }
    line(`${p}_path`, scan.path);
    line(`${p}_ms`, scan.ms);
    line(`${p}_mb_per_s`, bytes.length / 1e6 / (scan.ms / 1000));
    line(`${p}_records`, scan.records, 0);
  }

  const best = {};
  for (const workers of [1, 8]) {
    for (let r = 0; r < RUNS; r++) {
      const run = await page.evaluate(
        ([url, n]) => window.__engineBench.mesh(url, n),
        [ROUTE, workers],
      );
      if (!run.ok) {
        console.log(`page_w${workers}: failed (${run.error})`);
        failed = true;
        break;
      }
      if (!best[workers] || run.totalMs < best[workers].totalMs) best[workers] = run;
    }
    const run = best[workers];
    if (!run) continue;
    const p = `page_w${workers}`;
    line(`${p}_prepass_s`, run.prepassMs / 1000, 3);
    line(`${p}_mesh_s`, run.meshMs / 1000, 3);
    line(`${p}_open_to_last_batch_s`, run.totalMs / 1000, 3);
    line(`${p}_meshes`, run.meshes, 0);
    line(`${p}_peak_worker_heap_mb`, run.peakWorkerHeap / MB);
    line(`${p}_peak_worker_mesh_mb`, run.peakWorkerMeshBytes / MB);
    line(`${p}_peak_worker_heap_per_estimate`, run.peakWorkerHeap / (1.5 * bytes.length), 2);
  }
  if (best[1] && best[8]) line('page_w8_speedup_over_w1', best[1].totalMs / best[8].totalMs, 2);
} catch (err) {
  console.error(`engine_bench: ${err?.stack ?? err}`);
  failed = true;
} finally {
  await browser?.close();
  await server?.close();
}
process.exit(failed ? 1 : 0);
