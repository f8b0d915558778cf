// Browser checks of the WebGPU renderer in Debian's Chromium with SwiftShader: a page of a few
// coloured boxes and a fixed camera, served by Vite on the loopback address.
//
// Usage: node e2e/renderer.mjs [--bench]   (screenshots go to $QUOVIX_E2E_OUT, default /tmp)

import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PNG } from 'pngjs';
import { chromium } from 'playwright-core';
import { createServer } from 'vite';

const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));
const outDir = process.env.QUOVIX_E2E_OUT || '/tmp';
const browserPath = process.env.QUOVIX_CHROMIUM || '/usr/bin/chromium';
const benchOnly = process.argv.includes('--bench');
const GPU_FLAGS = [
  '--no-sandbox',
  '--enable-unsafe-webgpu',
  '--use-vulkan=swiftshader',
  '--use-angle=swiftshader',
  '--enable-features=Vulkan',
];

const results = [];
async function check(name, fn) {
  try {
    await fn();
    results.push([name, null]);
    console.log(`ok   ${name}`);
  } catch (err) {
    results.push([name, err]);
    console.log(
      `FAIL ${name}\n     ${String(err?.stack ?? err)
        .split('\n')
        .join('\n     ')}`,
    );
  }
}

function expect(cond, what) {
  if (!cond) throw new Error(what);
}

const decode = (b64) => PNG.sync.read(Buffer.from(b64, 'base64'));
function pixel(png, x, y) {
  const i = (Math.round(y) * png.width + Math.round(x)) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
}
const near = (a, b, tol = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const luma = (p) => 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];

let server;
let browser;
try {
  server = await createServer({
    root: webDir,
    configFile: join(webDir, 'vite.config.ts'),
    logLevel: 'warn',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  });
  await server.listen();
  const { port } = server.httpServer.address();
  const url = `http://127.0.0.1:${port}/e2e/renderer/index.html`;
  browser = await chromium.launch({ executablePath: browserPath, headless: true, args: GPU_FLAGS });
  const page = await browser.newPage({ viewport: { width: 480, height: 360 } });
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__renderer !== undefined, null, { timeout: 30_000 });
  const ready = await page.evaluate(() => window.__renderer.ready);
  if (ready !== 'ok') throw new Error(`renderer did not start: ${ready}\n${problems.join('\n')}`);
  // Let the pipelines that were started at init finish building.
  const settle = () => page.waitForTimeout(300);
  await page.evaluate(() => window.__renderer.load('boxes'));
  await settle();

  const CLEAR = [0.1, 0.1, 0.1, 1];
  const capture = async (options) => {
    const b64 = await page.evaluate((o) => window.__renderer.capture(o), options);
    expect(b64, 'no screenshot');
    return { b64, png: decode(b64) };
  };
  const project = (p) => page.evaluate((q) => window.__renderer.project(q), p);

  if (!benchOnly) {
    await check('the boxes are drawn lit and shaded over the clear colour', async () => {
      const { b64, png } = await capture({ clearColor: CLEAR });
      const shot = join(outDir, 'quovix-renderer-boxes.png');
      writeFileSync(shot, Buffer.from(b64, 'base64'));
      console.log(`     screenshot: ${shot}`);
      const background = pixel(png, 5, 5);
      const centres = [];
      for (const x of [-3, 0, 3]) centres.push(await project([x, 0, 1]));
      const faces = centres.map((c) => pixel(png, c.x, c.y));
      for (const f of faces)
        expect(!near(f, background, 10), `box face ${f} looks like the clear colour ${background}`);
      // The red box is red, the green one green, the blue one blue.
      expect(faces[0][0] > faces[0][1] && faces[0][0] > faces[0][2], `red box reads ${faces[0]}`);
      expect(faces[1][1] > faces[1][0] && faces[1][1] > faces[1][2], `green box reads ${faces[1]}`);
      expect(faces[2][2] > faces[2][0] && faces[2][2] > faces[2][1], `blue box reads ${faces[2]}`);
      // Shaded: the green box's top and front faces differ in brightness.
      const top = await project([0, 1, 0]);
      const topPx = pixel(png, top.x, top.y);
      expect(
        Math.abs(luma(topPx) - luma(faces[1])) > 8,
        `top ${topPx} and front ${faces[1]} shade alike`,
      );
    });

    await check('a pick at a box centre names it and gives a point on its face', async () => {
      for (const [id, x] of [
        [101, -3],
        [102, 0],
        [103, 3],
      ]) {
        const c = await project([x, 0, 1]);
        const hit = await page.evaluate(([px, py]) => window.__renderer.pick(px, py), [c.x, c.y]);
        expect(
          hit && hit.expressId === id && hit.kind === 'mesh',
          `pick at box ${id}: ${JSON.stringify(hit)}`,
        );
        expect(
          hit.point && Math.abs(hit.point[2] - 1) < 0.05 && Math.abs(hit.point[0] - x) < 0.1,
          `point ${hit.point}`,
        );
      }
      const miss = await page.evaluate(() => window.__renderer.pick(3, 3));
      expect(miss === null, `pick on the background: ${JSON.stringify(miss)}`);
    });

    await check('a section plane removes half of a box, and picks go through the cut', async () => {
      // Keep x ≤ 0: the right half of the green box and the blue box go.
      const options = {
        clearColor: CLEAR,
        sectionPlane: {
          axis: 'side',
          position: 50,
          enabled: true,
          flipped: false,
          normal: [1, 0, 0],
          distance: 0,
        },
      };
      const { b64, png } = await capture(options);
      writeFileSync(join(outDir, 'quovix-renderer-section.png'), Buffer.from(b64, 'base64'));
      const left = await project([-0.5, 0, 1]);
      const right = await project([0.5, 0, 1]);
      const blue = await project([3, 0, 1]);
      const background = pixel(png, 5, 5);
      expect(
        pixel(png, left.x, left.y)[1] > 100,
        `left half of the green box is gone: ${pixel(png, left.x, left.y)}`,
      );
      const r = pixel(png, right.x, right.y);
      expect(
        !(r[1] > r[0] + 40 && r[1] > r[2] + 40),
        `right half of the green box still drawn: ${r}`,
      );
      const b = pixel(png, blue.x, blue.y);
      expect(!(b[2] > b[0] + 40), `blue box still drawn: ${b} (background ${background})`);
      const hit = await page.evaluate(
        ([px, py]) => window.__renderer.pick(px, py),
        [blue.x, blue.y],
      );
      expect(
        hit === null || hit.expressId !== 103,
        `pick hit the cut-away box: ${JSON.stringify(hit)}`,
      );
      const flipped = await capture({
        ...options,
        sectionPlane: { ...options.sectionPlane, normal: [-1, 0, 0], distance: 0 },
      });
      const lf = pixel(flipped.png, left.x, left.y);
      const rf = pixel(flipped.png, right.x, right.y);
      expect(
        rf[1] > rf[0] + 40 && !(lf[1] > lf[0] + 40),
        `reversed plane keeps the other half: ${lf} ${rf}`,
      );
    });

    await check('a clip box keeps only what lies inside it', async () => {
      const { png } = await capture({
        clearColor: CLEAR,
        clipBox: { enabled: true, min: [-4.2, -1, -1.2], max: [-1.8, 1.2, 1.2] },
      });
      const red = await project([-3, 0, 1]);
      const green = await project([0, 0, 1]);
      expect(
        pixel(png, red.x, red.y)[0] > 120,
        `red box clipped away: ${pixel(png, red.x, red.y)}`,
      );
      const g = pixel(png, green.x, green.y);
      expect(!(g[1] > g[0] + 40), `green box outside the clip box still drawn: ${g}`);
    });

    await check('boxes a million metres from the origin draw as sharply as near it', async () => {
      const { png: nearPng } = await capture({ clearColor: CLEAR });
      await page.evaluate(() => window.__renderer.load('far'));
      const { b64, png: farPng } = await capture({ clearColor: CLEAR });
      writeFileSync(join(outDir, 'quovix-renderer-far.png'), Buffer.from(b64, 'base64'));
      let differ = 0;
      let boxPixels = 0;
      for (let y = 0; y < farPng.height; y += 2) {
        for (let x = 0; x < farPng.width; x += 2) {
          const a = pixel(nearPng, x, y);
          const b = pixel(farPng, x, y);
          if (a[1] > a[0] + 40) boxPixels++;
          if (a[1] > a[0] + 40 && !near(a, b, 24)) differ++;
        }
      }
      expect(
        boxPixels > 100 && differ / boxPixels < 0.05,
        `${differ} of ${boxPixels} green pixels moved`,
      );
      await page.evaluate(() => window.__renderer.load('boxes'));
    });

    await check('no warning or error was logged', async () => {
      expect(problems.length === 0, problems.join('\n'));
    });
  }

  if (benchOnly || process.env.QUOVIX_RENDER_BENCH) {
    for (const tris of [100_000, 1_000_000]) {
      const r = await page.evaluate(([t]) => window.__renderer.bench(t, 5), [tris]);
      console.log(`renderer_frame_ms_${tris / 1000}k_triangles: ${r.ms.toFixed(1)}`);
    }
  }
} catch (err) {
  results.push(['setup', err]);
  console.log(`FAIL setup\n     ${err?.stack ?? err}`);
} finally {
  await browser?.close();
  await server?.close();
}

const failed = results.filter(([, e]) => e).length;
console.log(`e2e: ${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 && (results.length > 0 || benchOnly) ? 0 : 1);
