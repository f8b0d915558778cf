// The viewer benchmark in Debian's Chromium with SwiftShader: frame time of generated 100k- and
// 1M-triangle scenes and, when a recording of it exists, of the 20 MB synthetic model; shard
// decode speed; pick latency; JS heap and GPU bytes per million triangles. Prints `name: value`
// lines; it is a measurement, not a check.
//
// Usage: node e2e/viewer_bench.mjs [--frames N]
//   The recording is $QUOVIX_WEB_REPLAY_DIR; without it, the desktop's fixture program
//   ($QUOVIX_REPLAY_FIXTURES, default ../build/test/desktop/quovix_web_replay_fixtures) records
//   $QUOVIX_SYN20 (default /work/perf/syn20.ifc) into a temporary folder. Either missing: skipped.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, normalize, resolve, sep } from 'node:path';
import { gpuPagePath, launchBrowser, serveSources, webDir } from './browser.mjs';
import { installRecordedBridge, loadRecording } from './replay.mjs';

const framesArg = process.argv.indexOf('--frames');
const FRAMES = framesArg > 0 ? Number(process.argv[framesArg + 1]) || 5 : 5;
const ROUTE = '/__bench/';
const MB = 1024 * 1024;

const line = (name, value, digits = 1) =>
  console.log(`${name}: ${typeof value === 'number' ? value.toFixed(digits) : value}`);

/** The recording of the synthetic model: given, made now, or null. */
function syntheticRecording() {
  const given = loadRecording();
  if (given) return { recording: given, cleanup: () => {} };
  const program =
    process.env.QUOVIX_REPLAY_FIXTURES ||
    resolve(webDir, '..', 'build/test/desktop/quovix_web_replay_fixtures');
  const model = process.env.QUOVIX_SYN20 || '/work/perf/syn20.ifc';
  if (!existsSync(program) || !existsSync(model)) return null;
  const dir = mkdtempSync(join(tmpdir(), 'quovix-bench-'));
  try {
    execFileSync(program, [dir, model], { stdio: 'ignore', timeout: 600_000 });
  } catch {
    rmSync(dir, { recursive: true, force: true });
    return null;
  }
  const made = loadRecording(dir);
  if (!made) {
    rmSync(dir, { recursive: true, force: true });
    return null;
  }
  return { recording: made, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

/** JS heap in use after a collection, bytes. */
async function heapUsed(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize;
}

let server;
let browser;
let synthetic = null;
let failed = false;
try {
  server = await serveSources();
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 480, height: 360 } });
  synthetic = syntheticRecording();
  if (synthetic) {
    const root = synthetic.recording.dir;
    await context.route(`**${ROUTE}**`, (route) => {
      const url = new URL(route.request().url());
      const file = normalize(join(root, decodeURIComponent(url.pathname.slice(ROUTE.length))));
      if (!file.startsWith(root + sep) || !existsSync(file)) {
        return route.fulfill({ status: 404, body: '' });
      }
      return route.fulfill({ status: 200, body: readFileSync(file) });
    });
  }
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error(`pageerror: ${e.message}`));
  const cdp = await context.newCDPSession(page);
  await page.goto(server.url(gpuPagePath('bench')), { waitUntil: 'load' });
  await page.waitForFunction(() => window.__bench !== undefined, null, { timeout: 30_000 });
  const ready = await page.evaluate(() => window.__bench.ready);
  if (ready !== 'ok') throw new Error(`renderer did not start: ${ready}`);
  await page.waitForTimeout(300);

  const baseHeap = await heapUsed(cdp);
  const measure = async (label, triangles, gpuBytes) => {
    const heap = (await heapUsed(cdp)) - baseHeap;
    const plain = await page.evaluate((n) => window.__bench.frames(n, {}), FRAMES);
    const enhanced = await page.evaluate(
      (n) =>
        window.__bench.frames(n, {
          visualEnhancement: {
            enabled: true,
            separationLines: { enabled: true, quality: 'low', intensity: 0.5 },
            contactShading: { quality: 'off' },
          },
        }),
      FRAMES,
    );
    const shadows = await page.evaluate(
      (n) => window.__bench.frames(n, { sunShadows: { enabled: true } }),
      FRAMES,
    );
    const picks = await page.evaluate(() => window.__bench.picks(9));
    const perM = 1e6 / Math.max(1, triangles);
    line(`viewer_${label}_triangles`, triangles, 0);
    line(`viewer_${label}_frame_ms`, plain.frameMs);
    line(`viewer_${label}_fps`, 1000 / plain.frameMs);
    line(`viewer_${label}_frame_cpu_ms`, plain.cpuMs, 2);
    line(`viewer_${label}_draw_calls`, plain.drawCalls, 0);
    line(`viewer_${label}_frame_edges_ms`, enhanced.frameMs);
    line(`viewer_${label}_frame_shadows_ms`, shadows.frameMs);
    line(`viewer_${label}_pick_ms`, picks.ms);
    line(`viewer_${label}_js_heap_mb_per_mtri`, (heap * perM) / MB);
    line(`viewer_${label}_gpu_mb_per_mtri`, (gpuBytes * perM) / MB);
  };

  for (const [label, tris] of [
    ['100k', 100_000],
    ['1m', 1_000_000],
  ]) {
    const scene = await page.evaluate((t) => window.__bench.grid(t), tris);
    await measure(label, scene.triangles, scene.gpuBytes);
  }

  const model = synthetic?.recording.index.models.find((m) => m.name === 'syn20.ifc');
  if (model) {
    const files = (command) =>
      model.commands
        .filter((c) => c.command === command && c.kind === 'bytes')
        .sort((a, b) => a.args.shardIndex - b.args.shardIndex)
        .map((c) => `${ROUTE}${c.file}`);
    const loaded = await page.evaluate(
      ([s, i]) => window.__bench.recorded(s, i),
      [files('get_native_geometry_cache_packed_shard'), files('get_native_instanced_shard')],
    );
    line('viewer_shard_decode_mb_per_s', loaded.bytes / MB / (loaded.decodeMs / 1000));
    await measure('syn20', loaded.triangles, loaded.gpuBytes);

    // The whole main window opening the recorded model: the times from the open request to the
    // first frame with geometry and to the model's last batch drawn (the viewer ready again).
    const app = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await installRecordedBridge(app, synthetic.recording, {
      answers: { desktop_main_viewer_enabled: true },
    });
    const main = await app.newPage();
    main.on('pageerror', (e) => console.error(`pageerror: ${e.message}`));
    await main.goto(server.url('/'), { waitUntil: 'load' });
    await main.waitForFunction(() => typeof window.__quovixOpenPaths === 'function', null, {
      timeout: 60_000,
    });
    const open = await main.evaluate(async (path) => {
      const t0 = performance.now();
      window.__quovixOpenPaths?.([path]);
      let first = null;
      for (;;) {
        await new Promise((r) => requestAnimationFrame(() => r(undefined)));
        const now = performance.now();
        if (first === null && (window.__quovixDrawnIds?.().length ?? 0) > 0) first = now - t0;
        if (window.__q13Ready?.().ready) return { first, last: now - t0 };
        if (now - t0 > 300_000) return { first, last: null };
      }
    }, model.path);
    line('viewer_syn20_open_to_first_frame_ms', open.first ?? 'not reached');
    line('viewer_syn20_open_to_last_batch_ms', open.last ?? 'not reached');
    await app.close();
  } else {
    line('viewer_syn20', 'skipped (no recording of /work/perf/syn20.ifc)');
  }
} catch (err) {
  failed = true;
  console.error(`viewer bench failed: ${err?.stack ?? err}`);
} finally {
  await browser?.close();
  await server?.close();
  synthetic?.cleanup();
}
process.exit(failed ? 1 : 0);
