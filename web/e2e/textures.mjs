// Browser checks of textured drawing in Debian's Chromium with SwiftShader: a 2 × 2 texture
// (red, green over blue, yellow) on a grey square, given as a mesh with pixels, as an imported
// GLB and as an IFCX file, must show its four colours where the flat square shows grey; a
// reference image must come back after a forced device loss.
//
// Usage: node e2e/textures.mjs [--bench]   (screenshots go to $QUOVIX_E2E_OUT, default /tmp)

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import { checkList, expect, gpuPagePath, launchBrowser, outDir, serveSources } from './browser.mjs';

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
