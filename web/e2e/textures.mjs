// Browser checks of textured drawing in Debian's Chromium with SwiftShader: a 2 × 2 texture
// (red, green over blue, yellow) on a grey square, given as a mesh with pixels, as an imported
// GLB and as an IFCX file, must show its four colours where the flat square shows grey; a
// reference image must come back after a forced device loss; the pixel texture of an IFC sample
// (a boiler whose lettered cells are red "D" at the foot, green "M" at the head), meshed by the
// engine compiled for the page in the page's thread and in the worker pool, shows those colours
// where the same file drawn without its texture shows its flat white.
//
// Usage: node e2e/textures.mjs [--bench]   (screenshots go to $QUOVIX_E2E_OUT, default /tmp)
//   QUOVIX_SHARED_DIR   the shared test data (default ../../shared); the IFC part is skipped
//                       when its sample is absent

import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { PNG } from 'pngjs';
import {
  checkList,
  engineSource,
  expect,
  gpuPagePath,
  launchBrowser,
  outDir,
  serveSources,
  webDir,
} from './browser.mjs';

const benchOnly = process.argv.includes('--bench');
const { check, fail, exit } = checkList({ stacks: true });

const decode = (b64) => PNG.sync.read(Buffer.from(b64, 'base64'));
function pixel(png, x, y) {
  const i = (Math.round(y) * png.width + Math.round(x)) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
}
const CLEAR = [0.1, 0.1, 0.1, 1];
// Texel colours by quadrant centre (Y up): which channels stand out, which stay low.
const QUADRANTS = [
  { at: [-0.5, 0.5, 0], name: 'red', high: [0], low: [1, 2] },
  { at: [0.5, 0.5, 0], name: 'green', high: [1], low: [0, 2] },
  { at: [-0.5, -0.5, 0], name: 'blue', high: [2], low: [0, 1] },
  { at: [0.5, -0.5, 0], name: 'yellow', high: [0, 1], low: [2] },
];
function looksLike(p, q) {
  const hi = Math.min(...q.high.map((c) => p[c]));
  const lo = Math.max(...q.low.map((c) => p[c]));
  return hi > 90 && hi > lo + 60;
}

const PIXEL_TEXTURE = resolve(
  process.env.QUOVIX_SHARED_DIR || resolve(webDir, '../../shared'),
  'ifc/samples-ifc4x3/tessellation-with-pixel-texture.ifc',
);
// The boiler stands 48 in (1.219 m) high on a 24 in (0.6096 m) radius, Z up in the file. Its
// side maps s = θ / 2π − 0.25 around and t up: the red "D" cell is s 0.75-1, t 0-0.25 (θ
// 0-90°), the green "M" cell s 0-0.25, t 0.75-1 (θ 90-180°). Each spot is mid-facet, in the
// band of its cell that the letter leaves free; page coordinates are (x, z, −y).
const FACET_RADIUS = 0.6096 * Math.cos(Math.PI / 16);
const boilerSpot = (degrees, height) => {
  const a = (degrees * Math.PI) / 180;
  return [FACET_RADIUS * Math.cos(a), height, -FACET_RADIUS * Math.sin(a)];
};
const BOILER_SPOTS = [
  { at: boilerSpot(56.25, 0.256), name: 'red "D"', high: [0], low: [1, 2] },
  { at: boilerSpot(123.75, 0.962), name: 'green "M"', high: [1], low: [0, 2] },
];

let server;
let browser;
try {
  server = await serveSources();
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 480, height: 360 } });
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.goto(server.url(gpuPagePath('textures')), { waitUntil: 'load' });
  // Compiling the modules and pipelines in software can take long on a loaded machine.
  await page.waitForFunction(() => window.__textures !== undefined, null, { timeout: 240_000 });
  const ready = await page.evaluate(() => window.__textures.ready);
  if (ready !== 'ok') throw new Error(`renderer did not start: ${ready}\n${problems.join('\n')}`);
  const settle = () => page.waitForTimeout(300);
  const capture = async (name) => {
    // The first frame after a change may still wait for an upload; the second shows it.
    await page.evaluate((o) => window.__textures.capture(o), { clearColor: CLEAR });
    const b64 = await page.evaluate((o) => window.__textures.capture(o), { clearColor: CLEAR });
    expect(b64, 'no screenshot');
    const shot = join(outDir, `quovix-textures-${name}.png`);
    writeFileSync(shot, Buffer.from(b64, 'base64'));
    console.log(`     screenshot: ${shot}`);
    return decode(b64);
  };
  const quadrants = async (png) => {
    const out = [];
    for (const q of QUADRANTS) {
      const s = await page.evaluate((p) => window.__textures.project(p), q.at);
      out.push({ q, p: pixel(png, s.x, s.y) });
    }
    return out;
  };
  const showsTexture = async (png, what) => {
    for (const { q, p } of await quadrants(png))
      expect(looksLike(p, q), `${what}: the ${q.name} quadrant reads ${p}`);
  };

  if (!benchOnly) {
    await check('the flat square is grey in every quadrant', async () => {
      expect((await page.evaluate(() => window.__textures.show('flat'))) === null, 'show failed');
      await settle();
      const png = await capture('flat');
      for (const { q, p } of await quadrants(png)) {
        expect(!looksLike(p, q), `the flat square shows ${q.name}: ${p}`);
        expect(Math.max(...p) - Math.min(...p) < 20, `the flat square is not grey: ${p}`);
      }
    });

    for (const kind of ['mesh', 'glb', 'ifcx']) {
      await check(`a textured square from ${kind} shows the texture's four colours`, async () => {
        const err = await page.evaluate((k) => window.__textures.show(k), kind);
        expect(err === null, String(err));
        await settle();
        await showsTexture(await capture(kind), kind);
        const stats = await page.evaluate(() => window.__textures.stats());
        expect(stats.meshes === 1 && stats.textures === 1, `stats ${JSON.stringify(stats)}`);
        // A click on it selects its element, with a point on its face.
        const c = await page.evaluate(() => window.__textures.project([0.3, 0.3, 0]));
        const hit = await page.evaluate(([x, y]) => window.__textures.pick(x, y), [c.x, c.y]);
        expect(hit?.expressId === 1 || kind !== 'mesh', `pick answered ${JSON.stringify(hit)}`);
        expect(
          hit !== null && Math.abs(hit.point[2]) < 0.02,
          `pick answered ${JSON.stringify(hit)}`,
        );
      });
    }

    const ifcReady = existsSync(PIXEL_TEXTURE) && existsSync(engineSource());
    if (!ifcReady)
      console.log(`     skip: the IFC pixel texture needs ${PIXEL_TEXTURE} and the engine module`);
    const boiler = ifcReady ? readFileSync(PIXEL_TEXTURE).toString('base64') : '';
    const showBoiler = async (options) => {
      const shown = await page.evaluate(
        ([b, o]) => window.__textures.showIfc(b, o),
        [boiler, options],
      );
      // Looking at the side the file's +y faces, the boiler filling most of the view.
      await page.evaluate(() => window.__textures.pose([0, 0.61, -3.2], [0, 0.61, 0]));
      await settle();
      return shown;
    };
    const boilerSpots = async (png) => {
      const out = [];
      for (const q of BOILER_SPOTS) {
        const s = await page.evaluate((p) => window.__textures.project(p), q.at);
        expect(
          s && s.x > 0 && s.x < png.width && s.y > 0 && s.y < png.height,
          `${q.name} off view`,
        );
        out.push({ q, p: pixel(png, s.x, s.y) });
      }
      return out;
    };
    if (ifcReady) {
      await check('the IFC boiler drawn without its texture shows no cell colour', async () => {
        const shown = await showBoiler({ workers: false, flat: true });
        expect(shown.meshes >= 1, `meshes ${JSON.stringify(shown)}`);
        const png = await capture('ifc-flat');
        for (const { q, p } of await boilerSpots(png))
          expect(!looksLike(p, q), `the flat boiler shows ${q.name}: ${p}`);
        const stats = await page.evaluate(() => window.__textures.stats());
        expect(stats.textures === 0, `stats ${JSON.stringify(stats)}`);
      });
      for (const workers of [false, true]) {
        const where = workers ? 'in the worker pool' : "in the page's thread";
        await check(`the IFC pixel texture meshed ${where} draws its cells' colours`, async () => {
          const shown = await showBoiler({ workers, flat: false });
          expect(
            shown.textured === 1 && JSON.stringify(shown.textureSizes) === '[[256,256]]',
            `engine meshes ${JSON.stringify(shown)}`,
          );
          const png = await capture(workers ? 'ifc-workers' : 'ifc');
          for (const { q, p } of await boilerSpots(png))
            expect(looksLike(p, q), `${where}: the ${q.name} cell reads ${p}`);
          const stats = await page.evaluate(() => window.__textures.stats());
          expect(stats.meshes === 1 && stats.textures === 1, `stats ${JSON.stringify(stats)}`);
        });
      }
    }

    await check('a reference image returns after a forced device loss', async () => {
      await page.evaluate(() => window.__textures.show('flat'));
      await page.evaluate(() => window.__textures.reference(true));
      await settle();
      await showsTexture(await capture('reference'), 'reference image');
      const heard = await page.evaluate(() => window.__textures.loseDevice());
      expect(heard.length === 1, `listener heard ${JSON.stringify(heard)}`);
      expect(await page.evaluate(() => window.__textures.recover()), 'recovery failed');
      await settle();
      await showsTexture(await capture('reference-recovered'), 'after recovery');
      await page.evaluate(() => window.__textures.reference(false));
      const png = await capture('reference-removed');
      for (const { q, p } of await quadrants(png))
        expect(!looksLike(p, q), `a removed reference image still shows ${q.name}`);
    });
  }

  if (benchOnly || process.env.QUOVIX_RENDER_BENCH) {
    await check('a textured frame costs at most 1.2 × the same frame untextured', async () => {
      const runs = { flat: [], textured: [] };
      // Interleaved, so a slow spell of the machine does not land on one side only.
      for (let i = 0; i < 3; i++)
        for (const textured of [false, true]) {
          const r = await page.evaluate((t) => window.__textures.bench(t, 10), textured);
          runs[textured ? 'textured' : 'flat'].push(r.ms);
        }
      const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
      const flat = median(runs.flat);
      const textured = median(runs.textured);
      console.log(`textured_frame_ms_980k_triangles: ${textured.toFixed(1)}`);
      console.log(`untextured_frame_ms_980k_triangles: ${flat.toFixed(1)}`);
      expect(textured <= flat * 1.2, `textured ${textured} ms against ${flat} ms untextured`);
    });
  }
} catch (err) {
  fail('setup', err);
} finally {
  await browser?.close();
  await server?.close();
}

exit({ allowNone: benchOnly });
