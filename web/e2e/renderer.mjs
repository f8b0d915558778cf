// Browser checks of the WebGPU renderer in Debian's Chromium with SwiftShader: a page of a few
// coloured boxes and a fixed camera, served by Vite on the loopback address.
//
// Usage: node e2e/renderer.mjs [--bench]   (screenshots go to $QUOVIX_E2E_OUT, default /tmp;
//   QUOVIX_POINT_BENCH=1000000 limits the point frames of the bench to those counts)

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
const near = (a, b, tol = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const luma = (p) => 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];

let server;
let browser;
try {
  server = await serveSources();
  const url = server.url(gpuPagePath('renderer'));
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 480, height: 360 } });
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.goto(url, { waitUntil: 'load' });
  // The page compiles its modules and builds its pipelines in software; beside the rest of the
  // suite on a loaded machine that took over 30 s once and over 90 s another time, where alone
  // it takes under 12 s. The wait stays inside the test's own time-out of 300 s.
  await page.waitForFunction(() => window.__renderer !== undefined, null, { timeout: 240_000 });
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
        // The front face's outward normal, at unit length.
        expect(
          hit.normal && Math.abs(hit.normal[2] - 1) < 1e-6 && Math.hypot(...hit.normal) - 1 < 1e-9,
          `normal ${hit.normal}`,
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

    const at = async (png, p) => {
      const c = await project(p);
      return pixel(png, c.x, c.y);
    };
    const plain = (await capture({ clearColor: CLEAR })).png;

    await check('a flipped axis section and an extra plane cut as the flag word says', async () => {
      await page.evaluate(() => window.__renderer.load('boxes'));
      // Across the model bounds (x −6 … 6) at 50 %: x = 0. Flipped keeps x ≥ 0; the extra plane
      // keeps y ≤ 0.5, so the boxes lose their tops.
      const { b64, png } = await capture({
        clearColor: CLEAR,
        sectionPlane: { axis: 'side', position: 50, enabled: true, flipped: true },
        extraSectionPlanes: [{ normal: [0, 1, 0], distance: 0.5, flipped: false }],
      });
      writeFileSync(join(outDir, 'quovix-renderer-planes.png'), Buffer.from(b64, 'base64'));
      const red = await at(png, [-3, 0, 1]);
      expect(!(red[0] > red[1] + 40), `the red box on the cut side is drawn: ${red}`);
      const blue = await at(png, [3, 0, 1]);
      expect(blue[2] > blue[0] + 40, `the blue box on the kept side is missing: ${blue}`);
      const top = await at(png, [3, 1, 0]);
      const plainTop = await at(plain, [3, 1, 0]);
      expect(!near(top, plainTop, 10), `the blue box's top survived the extra plane: ${top}`);
    });

    await check(
      "a cut box shows a flat cap in the caps' colour, tinted when selected",
      async () => {
        await page.evaluate(() => window.__renderer.load('boxes'));
        // Keep x ≤ 0 and look at the cut from the kept side's outside: the green box's cap.
        await page.evaluate(() => window.__renderer.camera([9, 4, 7], [0, 0, 0]));
        const sectionPlane = {
          axis: 'side',
          position: 50,
          enabled: true,
          flipped: false,
          normal: [1, 0, 0],
          distance: 0,
        };
        const { b64, png } = await capture({ clearColor: CLEAR, sectionPlane });
        writeFileSync(join(outDir, 'quovix-renderer-caps.png'), Buffer.from(b64, 'base64'));
        const spots = [];
        for (const p of [
          [0, 0, 0],
          [0, 0.6, 0.6],
          [0, -0.6, -0.6],
        ])
          spots.push(await at(png, p));
        // The caps' colour (230, 166, 76) in the shade of a face turned from the sun: its hue,
        // whatever the light.
        const warm = ([r, g, b]) =>
          r > 80 &&
          r - b > 40 &&
          Math.abs(g / r - 166 / 230) < 0.08 &&
          Math.abs(b / r - 76 / 230) < 0.1;
        expect(spots.every(warm), `the cut face reads ${JSON.stringify(spots)}`);
        expect(
          spots.every((c) => near(c, spots[0], 3)),
          `the cap is not flat: ${JSON.stringify(spots)}`,
        );
        const bare = await at(
          (await capture({ clearColor: CLEAR, sectionPlane, sectionCaps: false })).png,
          [0, 0, 0],
        );
        expect(!warm(bare), `without caps the cut still reads ${bare}`);
        // The pick pass draws no caps: a click on one still names its element, whose own
        // inside faces (drawn without culling) lie behind the cut.
        const centre = await project([0, 0, 0]);
        const onCap = await page.evaluate(
          ([px, py]) => window.__renderer.pick(px, py),
          [centre.x, centre.y],
        );
        expect(onCap?.expressId === 102, `a click on the cap picks ${JSON.stringify(onCap)}`);
        const picked = await at(
          (await capture({ clearColor: CLEAR, sectionPlane, selectedIds: [102] })).png,
          [0, 0, 0],
        );
        expect(picked[2] > spots[0][2] + 40, `the selected box's cap reads ${picked}`);
        const stats = await page.evaluate(() => window.__renderer.stats());
        expect(stats.sectionCapTriangles > 0, `cap triangles drawn: ${stats.sectionCapTriangles}`);
        await page.evaluate(() => window.__renderer.load('boxes'));
      },
    );

    await check('sun shadows darken the slab behind a box, and turn off again', async () => {
      await page.evaluate(() => window.__renderer.load('boxes'));
      const shadowed = await capture({ clearColor: CLEAR, sunShadows: { enabled: true } });
      writeFileSync(
        join(outDir, 'quovix-renderer-shadows.png'),
        Buffer.from(shadowed.b64, 'base64'),
      );
      const spot = [1.5, -1, -1.5];
      const lit = luma(await at(plain, spot));
      const dark = luma(await at(shadowed.png, spot));
      expect(dark < lit * 0.85, `slab in shadow ${dark.toFixed(0)} vs lit ${lit.toFixed(0)}`);
      const open = luma(await at(shadowed.png, [-5, -1, 2.5]));
      expect(Math.abs(open - luma(await at(plain, [-5, -1, 2.5]))) < 12, 'the open slab changed');
      const off = (await capture({ clearColor: CLEAR })).png;
      expect(Math.abs(luma(await at(off, spot)) - lit) < 3, 'shadows stayed after turning off');
    });

    await check('the sky replaces the clear colour behind the model', async () => {
      await page.evaluate(() => window.__renderer.load('boxes'));
      const { b64, png } = await capture({ clearColor: CLEAR, environment: { sky: true } });
      writeFileSync(join(outDir, 'quovix-renderer-sky.png'), Buffer.from(b64, 'base64'));
      const top = pixel(png, 240, 4);
      expect(
        top[2] > top[0] + 30 && !near(top, pixel(plain, 240, 4), 10),
        `sky at the top reads ${top}`,
      );
      expect(
        near(await at(png, [0, 0, 1]), await at(plain, [0, 0, 1]), 3),
        'the box changed under the sky',
      );
    });

    await check(
      'a transparency override shows what lies behind, X-ray ghosts the rest',
      async () => {
        await page.evaluate(() => window.__renderer.load('boxes'));
        const solid = await at(plain, [0, 0, 1]);
        const { png } = await capture({
          clearColor: CLEAR,
          transparencyOverrides: [[102, 0.3]],
        });
        const seeThrough = await at(png, [0, 0, 1]);
        expect(
          seeThrough[0] > solid[0] + 40 && seeThrough[1] > seeThrough[0],
          `see-through box ${seeThrough} vs ${solid}`,
        );
        const ghosted = await capture({ clearColor: CLEAR, ghostExceptIds: [101] });
        writeFileSync(join(outDir, 'quovix-renderer-xray.png'), Buffer.from(ghosted.b64, 'base64'));
        expect(
          near(await at(ghosted.png, [-3, 0, 1]), await at(plain, [-3, 0, 1]), 3),
          'the kept box changed',
        );
        const g = await at(ghosted.png, [0, 0, 1]);
        expect(!near(g, solid, 30), `ghosted box still solid: ${g}`);
      },
    );

    await check('a selected box is highlighted, and a hovered one tinted less', async () => {
      await page.evaluate(() => window.__renderer.load('boxes'));
      const solid = await at(plain, [0, 0, 1]);
      const { png } = await capture({ clearColor: CLEAR, selectedIds: [102] });
      const sel = await at(png, [0, 0, 1]);
      expect(sel[2] > solid[2] + 60, `selection ${sel} vs ${solid}`);
      expect(
        near(await at(png, [3, 0, 1]), await at(plain, [3, 0, 1]), 3),
        'an unselected box changed',
      );
      const hover = await at(
        (await capture({ clearColor: CLEAR, hoverOutline: { id: 102, modelIndex: 0 } })).png,
        [0, 0, 1],
      );
      expect(hover[2] > solid[2] + 15 && hover[2] < sel[2], `hover ${hover}`);
      const themed = await at(
        (await capture({ clearColor: CLEAR, selectedIds: [102], selectionColor: [1, 0.45, 0, 1] }))
          .png,
        [0, 0, 1],
      );
      expect(themed[0] > solid[0] + 60 && themed[2] < sel[2], `themed selection ${themed}`);
      // The hovered box gets a light rim just outside its silhouette.
      const hovered = (
        await capture({ clearColor: CLEAR, hoverOutline: { id: 102, modelIndex: 0 } })
      ).png;
      const c = await project([0, 0, 1]);
      let x = Math.round(c.x);
      const greenish = (q) => q[1] > q[0] + 40 && q[1] > q[2];
      while (x > 0 && greenish(pixel(hovered, x, c.y))) x--;
      const rimLike = (q) => q[2] > 220 && q[1] > 170 && q[0] < 190 && q[0] > 90;
      const found = [0, 1, 2, 3].some((k) => rimLike(pixel(hovered, x - k, c.y)));
      expect(
        found,
        `no rim left of the box: ${[0, 1, 2, 3].map((k) => pixel(hovered, x - k, c.y)).join(' | ')}`,
      );
      expect(!rimLike(pixel(plain, x - 1, c.y)), 'a rim without hover');
    });

    await check('a line overlay is drawn over the scene', async () => {
      await page.evaluate(() => window.__renderer.load('boxes'));
      await page.evaluate(() =>
        window.__renderer.line('check', {
          segments: [
            [-5, 0, 1.2],
            [5, 0, 1.2],
          ],
          color: [1, 0.9, 0, 1],
          onTop: true,
        }),
      );
      const { png } = await capture({ clearColor: CLEAR });
      const yellow = (q) => (q[0] + q[1]) / 2 - q[2];
      const p = await at(png, [-1.5, 0, 1.2]);
      const under = await at(plain, [-1.5, 0, 1.2]);
      expect(yellow(p) > yellow(under) + 40, `line pixel ${p} over ${under}`);
      await page.evaluate(() => window.__renderer.line('check', null));
    });

    await check('the focused clash box is drawn over both coloured sides and cleared', async () => {
      await page.evaluate(() => {
        window.__renderer.load('boxes');
        window.__renderer.color(101, [1, 0.5, 0.05, 1]);
        window.__renderer.color(102, [0, 0.82, 1, 1]);
        window.__renderer.clashBox({ min: [-2.3, -0.6, -0.6], max: [-0.7, 0.6, 0.6] });
      });
      const { b64, png } = await capture({ clearColor: CLEAR });
      const shot = join(outDir, 'quovix-renderer-clash-box.png');
      writeFileSync(shot, Buffer.from(b64, 'base64'));
      console.log(`     screenshot: ${shot}`);
      // Red-magenta: much red, little green, some blue; neither side's colour nor the scene's.
      const boxLike = (q) => q[0] > 180 && q[1] < 110 && q[2] > 50 && q[2] < 170;
      // A one-pixel line: look within two pixels of the projected middle of a top edge.
      const edge = await project([-1.5, 0.6, 0.6]);
      const around = (img) => {
        const out = [];
        for (let dy = -2; dy <= 2; dy++)
          for (let dx = -2; dx <= 2; dx++) out.push(pixel(img, edge.x + dx, edge.y + dy));
        return out;
      };
      expect(around(png).some(boxLike), `no box pixel near the edge: ${around(png).join(' | ')}`);
      const orange = await at(png, [-3.5, 0.2, 1]);
      expect(orange[0] > 150 && orange[2] < 90, `side a pixel ${orange}`);
      const cyan = await at(png, [0.5, 0.2, 1]);
      expect(cyan[2] > 150 && cyan[0] < 90, `side b pixel ${cyan}`);
      await page.evaluate(() => window.__renderer.clashBox(null));
      const cleared = (await capture({ clearColor: CLEAR })).png;
      expect(
        !around(cleared).some(boxLike),
        `box pixels after clearing: ${around(cleared).join(' | ')}`,
      );
      await page.evaluate(() => {
        window.__renderer.color(101, null);
        window.__renderer.color(102, null);
      });
    });

    await check(
      'edge lines and contact shading darken edges and leave open areas alone',
      async () => {
        await page.evaluate(() => window.__renderer.load('boxes'));
        const enhanced = await capture({
          clearColor: CLEAR,
          visualEnhancement: {
            enabled: true,
            separationLines: { enabled: true, quality: 'high', intensity: 0.7 },
            contactShading: { quality: 'high' },
          },
        });
        writeFileSync(
          join(outDir, 'quovix-renderer-edges.png'),
          Buffer.from(enhanced.b64, 'base64'),
        );
        let darker = 0;
        for (let y = 0; y < plain.height; y++) {
          for (let x = 0; x < plain.width; x++) {
            if (luma(pixel(enhanced.png, x, y)) < luma(pixel(plain, x, y)) - 20) darker++;
          }
        }
        expect(darker > 400, `only ${darker} pixels darkened`);
        expect(near(pixel(enhanced.png, 5, 5), pixel(plain, 5, 5), 2), 'the background changed');
        expect(
          near(await at(enhanced.png, [0, 0, 1]), await at(plain, [0, 0, 1]), 6),
          'a face centre changed',
        );
      },
    );

    await check('instanced occurrences draw in their colours and pick as instances', async () => {
      await page.evaluate(() => window.__renderer.load('instanced'));
      const { b64, png } = await capture({ clearColor: CLEAR });
      writeFileSync(join(outDir, 'quovix-renderer-instanced.png'), Buffer.from(b64, 'base64'));
      const red = await at(png, [-3, 0, 1]);
      const blue = await at(png, [3, 0, 1]);
      const green = await at(png, [0, 0, 1.2]);
      expect(
        red[0] > red[1] + 40 && blue[2] > blue[0] + 40 && green[1] > green[0] + 40,
        `${red} ${green} ${blue}`,
      );
      for (const [id, p] of [
        [201, [-3, 0, 1]],
        [202, [0, 0, 1.2]],
        [203, [3, 0, 1]],
      ]) {
        const c = await project(p);
        const hit = await page.evaluate(([x, y]) => window.__renderer.pick(x, y), [c.x, c.y]);
        expect(
          hit?.expressId === id && hit.kind === 'instance',
          `pick ${id}: ${JSON.stringify(hit)}`,
        );
      }
      const hidden = await capture({ clearColor: CLEAR, hiddenIds: [202] });
      const gone = await at(hidden.png, [0, 0, 1.2]);
      expect(!(gone[1] > gone[0] + 40), `hidden occurrence still drawn: ${gone}`);
      await page.evaluate(() => window.__renderer.load('boxes'));
    });

    await check('an entity colour override recolours a box and an occurrence', async () => {
      await page.evaluate(() => window.__renderer.load('boxes'));
      await page.evaluate(() => window.__renderer.color(102, [0.95, 0.85, 0.1, 1]));
      const boxes = (await capture({ clearColor: CLEAR })).png;
      const yellow = (q) => q[0] > 150 && q[1] > 130 && q[2] < 90;
      expect(yellow(await at(boxes, [0, 0, 1])), `recoloured box ${await at(boxes, [0, 0, 1])}`);
      expect(!yellow(await at(boxes, [3, 0, 1])), 'another box recoloured');
      await page.evaluate(() => window.__renderer.color(102, null));
      await page.evaluate(() => window.__renderer.load('instanced'));
      await page.evaluate(() => window.__renderer.color(203, [0.95, 0.85, 0.1, 1]));
      const inst = (await capture({ clearColor: CLEAR })).png;
      expect(
        yellow(await at(inst, [3, 0, 1])),
        `recoloured occurrence ${await at(inst, [3, 0, 1])}`,
      );
      expect(!yellow(await at(inst, [-3, 0, 1])), 'another occurrence recoloured');
      await page.evaluate(() => window.__renderer.color(203, null));
    });

    await check('quantised batches draw like flat ones', async () => {
      const accepted = await page.evaluate(() => window.__renderer.load('boxes', true));
      expect(accepted === true, 'the quantised pipeline was refused');
      const { png } = await capture({ clearColor: CLEAR });
      let differ = 0;
      for (let y = 0; y < png.height; y++)
        for (let x = 0; x < png.width; x++)
          if (!near(pixel(png, x, y), pixel(plain, x, y), 12)) differ++;
      expect(differ < png.width * png.height * 0.01, `${differ} pixels differ from the flat image`);
      const c = await project([3, 0, 1]);
      const hit = await page.evaluate(([x, y]) => window.__renderer.pick(x, y), [c.x, c.y]);
      expect(hit?.expressId === 103, `pick on a quantised box: ${JSON.stringify(hit)}`);
      await page.evaluate(() => window.__renderer.load('boxes'));
    });

    await check(
      'part of a batch: isolation draws the rest, section exemption keeps one box whole',
      async () => {
        // Three boxes of one colour make one batch, over the slab.
        await page.evaluate(() => window.__renderer.load('merged'));
        const boxLike = (p) => p[0] > p[1] + 40;
        const all = (await capture({ clearColor: CLEAR })).png;
        for (const x of [-3, 0, 3])
          expect(boxLike(await at(all, [x, 0, 1])), `box at ${x} missing`);
        const iso = (await capture({ clearColor: CLEAR, isolatedIds: [101, 103, 104] })).png;
        expect(!boxLike(await at(iso, [0, 0, 1])), 'the box isolated out is drawn');
        expect(
          boxLike(await at(iso, [3, 0, 1])) && boxLike(await at(iso, [-3, 0, 1])),
          'an isolated box is missing',
        );
        const again = (await capture({ clearColor: CLEAR })).png;
        expect(boxLike(await at(again, [0, 0, 1])), 'box missing after the isolation cleared');
        const cut = {
          clearColor: CLEAR,
          sectionPlane: {
            axis: 'side',
            position: 50,
            enabled: true,
            flipped: false,
            normal: [1, 0, 0],
            distance: 0,
          },
          sectionExcludedIds: [103],
        };
        const { b64, png } = await capture(cut);
        writeFileSync(join(outDir, 'quovix-renderer-exempt.png'), Buffer.from(b64, 'base64'));
        expect(boxLike(await at(png, [3, 0, 1])), 'the exempt box was cut');
        expect(!boxLike(await at(png, [0.5, 0, 1])), 'the cut half is drawn');
        expect(boxLike(await at(png, [-0.5, 0, 1])), 'the kept half is missing');
      },
    );

    await check('an imported box mirrored by its node is lit like the plain one', async () => {
      // Centres of the top, front and right faces of a 2 m box at x, turned -30° about Y.
      const c30 = Math.cos(Math.PI / 6);
      const faceCentres = (x) => [
        [x, 1, 0],
        [x - 0.5, 0, c30],
        [x + c30, 0, 0.5],
      ];
      const faces = async (untransformed) => {
        const error = await page.evaluate((u) => window.__renderer.gltfBoxes(u), untransformed);
        expect(error === null, `import failed: ${error}`);
        await settle();
        const { b64, png } = await capture({ clearColor: CLEAR });
        if (!untransformed)
          writeFileSync(
            join(outDir, 'quovix-renderer-gltf-mirrored.png'),
            Buffer.from(b64, 'base64'),
          );
        const out = [];
        for (const x of [-3, 0, 3]) {
          const row = [];
          for (const p of faceCentres(x)) {
            const c = await project(p);
            row.push(luma(pixel(png, c.x, c.y)));
          }
          out.push(row);
        }
        return out;
      };
      const names = ['top', 'front', 'right'];
      const [plain, mirrored, wound] = await faces(false);
      // The faces shade apart, so matching them below means something.
      expect(Math.max(...plain) - Math.min(...plain) > 8, `plain faces shade alike: ${plain}`);
      for (const [label, box] of [
        ['mirrored', mirrored],
        ['wound', wound],
      ])
        box.forEach((l, i) =>
          expect(
            Math.abs(l - plain[i]) <= 2,
            `${label} box's ${names[i]} face reads ${l.toFixed(1)}, the plain one ${plain[i].toFixed(1)}`,
          ),
        );
      // The check sees wrong normals: left in the node's frame, some face shades differently.
      const [, untransformed] = await faces(true);
      const spread = Math.max(...untransformed.map((l, i) => Math.abs(l - plain[i])));
      expect(spread > 6, `untransformed normals shade within ${spread.toFixed(1)} of moved ones`);
      await page.evaluate(() => window.__renderer.load('boxes'));
    });

    await check(
      'frame stats carry GPU pass times exactly when the adapter offers timestamps',
      async () => {
        const offered = await page.evaluate(async () =>
          (await navigator.gpu.requestAdapter()).features.has('timestamp-query'),
        );
        for (let i = 0; i < 4; i++) {
          await page.evaluate(() => window.__renderer.frame({ clearColor: [0.1, 0.1, 0.1, 1] }));
          await page.waitForTimeout(100);
        }
        const gpu = (await page.evaluate(() => window.__renderer.stats())).gpuPassMs;
        console.log(`     timestamp-query offered: ${offered}; gpuPassMs ${JSON.stringify(gpu)}`);
        if (offered) expect(gpu && gpu.main >= 0, `no main pass time: ${JSON.stringify(gpu)}`);
        else expect(gpu === undefined, `GPU times without the feature: ${JSON.stringify(gpu)}`);
      },
    );

    await check(
      'a point ball draws over the boxes, darker at its silhouette with eye-dome lighting, and picks as a point',
      async () => {
        const ev = (fn, arg) => page.evaluate(fn, arg);
        const { png: before } = await capture({ clearColor: CLEAR });
        await ev(() => window.__renderer.points(true));
        await ev(() => window.__renderer.pointOptions({ sizeMode: 'fixed-px', pointSizePx: 4 }));
        await ev(() => window.__renderer.edl({ enabled: false }));
        await capture({ clearColor: CLEAR });
        await settle();
        const off = await capture({ clearColor: CLEAR });
        await ev(() => window.__renderer.edl({ enabled: true, strength: 1, radiusPx: 1 }));
        const on = await capture({ clearColor: CLEAR });
        const dir = process.env.QUOVIX_SHOTS ?? outDir;
        writeFileSync(
          join(dir, 'quovix-renderer-points-edl-off.png'),
          Buffer.from(off.b64, 'base64'),
        );
        writeFileSync(
          join(dir, 'quovix-renderer-points-edl-on.png'),
          Buffer.from(on.b64, 'base64'),
        );
        console.log(`     screenshots: ${join(dir, 'quovix-renderer-points-edl-{off,on}.png')}`);
        const c = await project([0, 0, 2.5]);
        const mid = pixel(off.png, c.x, c.y);
        expect(mid[0] > 150 && mid[0] > mid[2] + 60, `the ball's centre reads ${mid}`);
        // The ball covers part of the canvas, not all of it.
        let covered = 0;
        for (let y = 0; y < off.png.height; y += 2)
          for (let x = 0; x < off.png.width; x += 2) {
            const p = pixel(off.png, x, y);
            if (p[0] > 150 && p[0] > p[2] + 60 && p[1] > p[2] + 40) covered++;
          }
        const share = covered / ((off.png.width / 2) * (off.png.height / 2));
        expect(
          share > 0.02 && share < 0.5,
          `points cover ${(share * 100).toFixed(1)} % of the canvas`,
        );
        // The silhouette: the first ball pixels of the centre row, from the left.
        let edge = -1;
        for (let x = 0; x < c.x; x++) {
          const p = pixel(off.png, x, c.y);
          if (p[0] > 150 && p[0] > p[2] + 60 && p[1] > p[2] + 40) {
            edge = x;
            break;
          }
        }
        expect(edge >= 0, 'no ball pixel on the centre row');
        let lOff = 0;
        let lOn = 0;
        for (let x = edge; x < edge + 3; x++) {
          lOff += luma(pixel(off.png, x, c.y));
          lOn += luma(pixel(on.png, x, c.y));
        }
        expect(
          lOn < lOff - 30,
          `silhouette luma with EDL ${lOn.toFixed(0)}, without ${lOff.toFixed(0)}`,
        );
        const hit = await page.evaluate(([px, py]) => window.__renderer.pick(px, py), [c.x, c.y]);
        expect(
          hit && hit.kind === 'point' && hit.expressId === 7777,
          `pick: ${JSON.stringify(hit)}`,
        );
        expect(hit.point && Math.abs(hit.point[2] - 3.3) < 0.1, `picked point ${hit.point}`);
        // Deviations on the GPU: the ball's left reads blue, its right red.
        expect(await ev(() => window.__renderer.deviations()), 'deviations refused');
        await ev(() =>
          window.__renderer.pointOptions({ colourMode: 'deviation', deviationHalfRange: 0.05 }),
        );
        await ev(() => window.__renderer.edl({ enabled: false }));
        const dev = await capture({ clearColor: CLEAR });
        writeFileSync(
          join(dir, 'quovix-renderer-points-deviation.png'),
          Buffer.from(dev.b64, 'base64'),
        );
        const left = await project([-0.6, 0, 2.5 + 0.5]);
        const right = await project([0.6, 0, 2.5 + 0.5]);
        const lp = pixel(dev.png, left.x, left.y);
        const rp = pixel(dev.png, right.x, right.y);
        expect(lp[2] > lp[0] + 80, `left of the ball reads ${lp}`);
        expect(rp[0] > rp[2] + 80, `right of the ball reads ${rp}`);
        // Removing the scan leaves the boxes as they were.
        await ev(() => window.__renderer.points(false));
        const after = await capture({ clearColor: CLEAR });
        expect(
          near(pixel(after.png, c.x, c.y), pixel(before, c.x, c.y), 4),
          `after removal ${pixel(after.png, c.x, c.y)}, before ${pixel(before, c.x, c.y)}`,
        );
        await ev(() => window.__renderer.pointOptions({ colourMode: 'rgb' }));
      },
    );

    await check('lone point sprites keep most of their colour with eye-dome lighting', async () => {
      const ev = (fn, arg) => page.evaluate(fn, arg);
      const world = await ev(() => window.__renderer.points(true, true));
      const spots = [];
      for (const p of world) spots.push(await project(p));
      const yellow = (p) => p[0] > 150 && p[0] > p[2] + 60 && p[1] > p[2] + 40;
      const dir = process.env.QUOVIX_SHOTS ?? outDir;
      // Small sprites are all rim; large ones have an inside that never met the background. The
      // four-neighbour ring must not weigh the background more than the full one.
      for (const [size, highQuality] of [
        [2, true],
        [6, true],
        [2, false],
      ]) {
        const ring = highQuality ? 8 : 4;
        await ev(
          (s) => window.__renderer.pointOptions({ sizeMode: 'fixed-px', pointSizePx: s }),
          size,
        );
        await ev(() => window.__renderer.edl({ enabled: false }));
        await capture({ clearColor: CLEAR });
        await settle();
        const off = await capture({ clearColor: CLEAR });
        await ev(
          (q) => window.__renderer.edl({ enabled: true, strength: 1, radiusPx: 1, highQuality: q }),
          highQuality,
        );
        const on = await capture({ clearColor: CLEAR });
        writeFileSync(
          join(dir, `quovix-renderer-sparse-${size}px-${ring}-edl-on.png`),
          Buffer.from(on.b64, 'base64'),
        );
        let worst = Infinity;
        for (const [i, c] of spots.entries()) {
          let lOff = 0;
          let lOn = 0;
          let n = 0;
          for (let y = c.y - size; y <= c.y + size; y++)
            for (let x = c.x - size; x <= c.x + size; x++) {
              const p = pixel(off.png, x, y);
              if (!yellow(p)) continue;
              n++;
              lOff += luma(p);
              lOn += luma(pixel(on.png, x, y));
            }
          expect(n > 0, `${size} px sprite ${i} (${ring} neighbours) at ${c.x},${c.y} not drawn`);
          worst = Math.min(worst, lOn / lOff);
          expect(
            lOn >= 0.6 * lOff,
            `${size} px sprite ${i} (${ring} neighbours): luma with EDL ${(lOn / n).toFixed(0)}, without ${(lOff / n).toFixed(0)}`,
          );
        }
        console.log(
          `     ${size} px lone sprites, ${ring} neighbours, keep at worst ${worst.toFixed(2)} of their luma`,
        );
      }
      console.log(`     screenshots: ${join(dir, 'quovix-renderer-sparse-*-edl-on.png')}`);
      await ev(() => window.__renderer.edl({ enabled: false, highQuality: true }));
      await ev(() => window.__renderer.points(false));
    });

    await check(
      'a section plane and the clip box cut the points on their cut side, in the frame and the pick',
      async () => {
        const ev = (fn, arg) => page.evaluate(fn, arg);
        await ev(() => window.__renderer.points(true));
        await ev(() => window.__renderer.pointOptions({ sizeMode: 'fixed-px', pointSizePx: 4 }));
        await ev(() => window.__renderer.edl({ enabled: false }));
        await capture({ clearColor: CLEAR });
        await settle();
        const ball = (p) => p[0] > 150 && p[0] > p[2] + 60 && p[1] > p[2] + 40;
        // Spots on the ball's near face, left and right of its centre, and above and below it.
        const spots = {
          left: await project([-0.45, 0, 2.5 + 0.6]),
          right: await project([0.45, 0, 2.5 + 0.6]),
          top: await project([0, 0.45, 2.5 + 0.6]),
          bottom: await project([0, -0.45, 2.5 + 0.6]),
        };
        const whole = await capture({ clearColor: CLEAR });
        for (const [name, s] of Object.entries(spots))
          expect(
            ball(pixel(whole.png, s.x, s.y)),
            `uncut, ${name} reads ${pixel(whole.png, s.x, s.y)}`,
          );
        const cases = [
          // Kept where x <= 0: the right half goes.
          [
            'section',
            {
              sectionPlane: {
                enabled: true,
                axis: 'side',
                position: 50,
                flipped: false,
                normal: [1, 0, 0],
                distance: 0,
              },
            },
            ['left'],
            ['right'],
          ],
          // The box keeps y >= 0: the lower half goes.
          [
            'clip box',
            { clipBox: { enabled: true, min: [-5, 0, -5], max: [5, 5, 5] } },
            ['top'],
            ['bottom'],
          ],
        ];
        for (const [name, options, kept, cut] of cases) {
          const shot = await capture({ clearColor: CLEAR, ...options });
          writeFileSync(
            join(
              process.env.QUOVIX_SHOTS ?? outDir,
              `quovix-renderer-points-${name.replace(' ', '-')}.png`,
            ),
            Buffer.from(shot.b64, 'base64'),
          );
          for (const k of kept)
            expect(
              ball(pixel(shot.png, spots[k].x, spots[k].y)),
              `${name}: ${k} reads ${pixel(shot.png, spots[k].x, spots[k].y)}`,
            );
          for (const k of cut) {
            expect(
              !ball(pixel(shot.png, spots[k].x, spots[k].y)),
              `${name}: ${k} still reads ${pixel(shot.png, spots[k].x, spots[k].y)}`,
            );
            // The pick follows the last frame's options: a cut point is not picked.
            const hit = await ev(
              ([x, y]) => window.__renderer.pick(x, y),
              [spots[k].x, spots[k].y],
            );
            expect(
              !(hit && hit.kind === 'point'),
              `${name}: a pick on the cut ${k} gave ${JSON.stringify(hit)}`,
            );
          }
          const left = await ev(
            ([x, y]) => window.__renderer.pick(x, y),
            [spots[kept[0]].x, spots[kept[0]].y],
          );
          expect(
            left && left.kind === 'point' && left.expressId === 7777,
            `${name}: a pick on the kept ${kept[0]} gave ${JSON.stringify(left)}`,
          );
        }
        console.log(
          `     screenshots: ${join(process.env.QUOVIX_SHOTS ?? outDir, 'quovix-renderer-points-{section,clip-box}.png')}`,
        );
        await capture({ clearColor: CLEAR });
        await ev(() => window.__renderer.points(false));
      },
    );

    await check('no warning or error was logged', async () => {
      expect(problems.length === 0, problems.join('\n'));
    });
  }

  if (!benchOnly) {
    await check('device loss halts, tells its listener, and recovery draws again', async () => {
      await page.evaluate(() => window.__renderer.load('boxes'));
      const heard = await page.evaluate(() => window.__renderer.loseDevice());
      expect(heard.length === 1, `listener heard ${JSON.stringify(heard)}`);
      expect(
        problems.some((p) =>
          p.includes('[Renderer] GPU device lost — halting rendering until re-init:'),
        ),
        'no loss warning',
      );
      const before = await page.evaluate(() => window.__renderer.stats());
      await page.evaluate(() => window.__renderer.frame({}));
      const after = await page.evaluate(() => window.__renderer.stats());
      expect(
        after.skippedFrames === before.skippedFrames + 1,
        'a frame was drawn on a lost device',
      );
      const miss = await page.evaluate(() => window.__renderer.pick(240, 200));
      expect(miss === null, 'a pick answered on a lost device');
      expect(await page.evaluate(() => window.__renderer.recover()), 'recovery failed');
      await settle();
      const { png } = await capture({ clearColor: CLEAR });
      const c = await project([0, 0, 1]);
      expect(pixel(png, c.x, c.y)[1] > 150, 'nothing drawn after recovery');
    });
  }

  if (benchOnly || process.env.QUOVIX_RENDER_BENCH) {
    for (const tris of [20_000, 100_000, 1_000_000]) {
      const r = await page.evaluate(([t]) => window.__renderer.bench(t, 5), [tris]);
      console.log(`renderer_frame_ms_${tris / 1000}k_triangles: ${r.ms.toFixed(1)}`);
    }
    // QUOVIX_POINT_BENCH names the point counts (comma-separated): 10 M points can take minutes
    // under SwiftShader.
    const counts = (process.env.QUOVIX_POINT_BENCH ?? '1000000,10000000').split(',').map(Number);
    for (const points of counts) {
      const r = await page.evaluate(([n]) => window.__renderer.pointBench(n, 3), [points]);
      console.log(`renderer_frame_ms_${points / 1e6}m_points_edl: ${r.ms.toFixed(1)}`);
    }
  }
} catch (err) {
  fail('setup', err);
} finally {
  await browser?.close();
  await server?.close();
}

exit({ allowNone: benchOnly });
