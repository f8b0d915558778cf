// Saved views of the web viewer in Debian's Chromium with WebGPU on SwiftShader: the snapshot,
// the custom section as a BCF plane, filters as visible elements and back, a tilted plane from
// another tool, painted colours and the clip box there and back, and the measurement labels
// painted into the snapshot.
//
// Usage: node e2e/saved_view.mjs   (snapshots go to $QUOVIX_E2E_OUT, default /tmp)

import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import {
  browserPath,
  checkList,
  expect,
  gpuPagePath,
  launchBrowser,
  outDir,
  serveSources,
} from './browser.mjs';

if (!existsSync(browserPath)) {
  console.log(`skip: no Chromium at ${browserPath}`);
  process.exit(77);
}

const { check, fail, exit } = checkList({ stacks: true });

const JPEG_URL = /^data:image\/jpeg;base64,/;
const b64Of = (url) => url.slice(url.indexOf(',') + 1);

/** Width and height from a JPEG's start-of-frame marker. */
function jpegSize(bytes) {
  let i = 2;
  while (i + 9 < bytes.length) {
    if (bytes[i] !== 0xff) throw new Error(`bad JPEG marker at ${i}`);
    const marker = bytes[i + 1];
    const len = (bytes[i + 2] << 8) | bytes[i + 3];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker))
      return {
        height: (bytes[i + 5] << 8) | bytes[i + 6],
        width: (bytes[i + 7] << 8) | bytes[i + 8],
      };
    i += 2 + len;
  }
  throw new Error('no JPEG frame header');
}

const near = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const closeTo = (a, b, tol = 1e-6) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

let server;
let browser;
try {
  server = await serveSources();
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1700, height: 1000 } });
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.goto(server.url(gpuPagePath('saved-view')), { waitUntil: 'load' });
  // Compiling the modules and the pipelines in software takes long on a loaded machine (see
  // renderer.mjs); the wait stays inside the test's own time-out.
  await page.waitForFunction(() => window.__savedView !== undefined, null, { timeout: 240_000 });
  const ready = await page.evaluate(() => window.__savedView.ready);
  if (ready !== 'ok') throw new Error(`renderer did not start: ${ready}\n${problems.join('\n')}`);
  await page.waitForTimeout(300);

  const sv = (fn, arg) => page.evaluate(fn, arg);
  const reset = (w = 480, h = 360) => sv(([a, b]) => window.__savedView.reset(a, b), [w, h]);
  const capture = () => sv(() => window.__savedView.capture());
  const restore = (vp, title = 'Saved') =>
    sv(([v, t]) => window.__savedView.restore(v, t), [vp, title]);
  const state = () => sv(() => window.__savedView.state());
  const frame = async () =>
    PNG.sync.read(Buffer.from(await sv(() => window.__savedView.frame()), 'base64'));
  const project = (p) => sv((q) => window.__savedView.project(q), p);
  const pixel = (png, x, y) => {
    const i = (Math.round(y) * png.width + Math.round(x)) * 4;
    return [png.data[i], png.data[i + 1], png.data[i + 2]];
  };

  await check('the snapshot is a JPEG at most 1,200 px wide and never enlarged', async () => {
    for (const [w, h, want] of [
      [480, 360, [480, 360]],
      [1600, 900, [1200, 675]],
    ]) {
      await reset(w, h);
      const { snapshot } = await capture();
      expect(snapshot && JPEG_URL.test(snapshot), `snapshot ${String(snapshot).slice(0, 40)}`);
      const size = jpegSize(Buffer.from(b64Of(snapshot), 'base64'));
      expect(
        size.width === want[0] && size.height === want[1],
        `${w}×${h} canvas gave a ${size.width}×${size.height} snapshot, not ${want.join('×')}`,
      );
    }
  });

  await check(
    'a custom section becomes one plane converted to (x, −z, y), and comes back',
    async () => {
      await reset();
      const n = [0.6, 0, 0.8];
      await sv(([c]) => window.__savedView.section(c, 40), [n]);
      const before = await state();
      const { viewpoint } = await capture();
      const planes = viewpoint.clippingPlanes ?? [];
      expect(planes.length === 1, `planes ${JSON.stringify(planes)}`);
      const d = planes[0].direction;
      // Direction −n, Y up (−0.6, 0, −0.8), is (−0.6, 0.8, 0) Z up.
      expect(closeTo([d.x, d.y, d.z], [-0.6, 0.8, 0]), `direction ${JSON.stringify(d)}`);
      await reset();
      await restore(viewpoint);
      const after = await state();
      expect(
        after.section.enabled && !after.section.flipped,
        `section ${JSON.stringify(after.section)}`,
      );
      expect(closeTo(after.section.custom, n), `normal ${after.section.custom}`);
      expect(
        Math.abs(after.section.position - before.section.position) < 1e-6,
        `position ${after.section.position}, captured at ${before.section.position}`,
      );
    },
  );

  await check('filters become visible GUIDs, and on restore the "bcf-view" filter', async () => {
    await reset();
    await sv(() => window.__savedView.filter([101, 103]));
    await sv(() => window.__savedView.select([103]));
    const { viewpoint } = await capture();
    const vis = viewpoint.components?.visibility;
    expect(vis && vis.defaultVisibility === false, `visibility ${JSON.stringify(vis)}`);
    const guids = vis.exceptions.map((c) => c.ifcGuid).sort();
    expect(
      JSON.stringify(guids) ===
        JSON.stringify(['0BlueBoxGD91DvhOpYZbhz', '0PinkBoxD91DvhOpYZbhzG']),
      `visible ${guids}`,
    );
    await reset();
    const green = await project([0, 0, 1]);
    const shown = await frame();
    const g = pixel(shown, green.x, green.y);
    expect(g[1] > g[0] + 40, `the green box is drawn before the restore: ${g}`);
    await restore(viewpoint, 'Level 2');
    const s = await state();
    expect(
      s.groups.length === 1 &&
        s.groups[0].key === 'bcf-view' &&
        s.groups[0].label === 'Level 2' &&
        JSON.stringify([...s.groups[0].ids].sort()) === '[101,103]',
      `filters ${JSON.stringify(s.groups)}`,
    );
    expect(JSON.stringify(s.selected) === '[103]', `selection ${s.selected}`);
    const after = await frame();
    const a = pixel(after, green.x, green.y);
    expect(!(a[1] > a[0] + 40), `the filtered-out green box is still drawn: ${a}`);
    const pink = await project([-3, 0, 1]);
    const r = pixel(after, pink.x, pink.y);
    expect(r[0] > r[1] + 40, `the pink box in the filter is not drawn: ${r}`);
  });

  await check(
    'a tilted plane from another tool restores as a custom section that cuts',
    async () => {
      await reset();
      const { viewpoint } = await capture();
      // A plane through x = 1.5 tilted 30° about the vertical, facing the side it keeps: the blue
      // box at x = 3 stays and the pink one at x = −3 goes.
      const dir = { x: Math.cos(Math.PI / 6), y: Math.sin(Math.PI / 6), z: 0 };
      viewpoint.clippingPlanes = [{ location: { x: 1.5, y: 0, z: 0 }, direction: dir }];
      const blue = await project([3, 0, 1]);
      const pink = await project([-3, 0, 1]);
      await restore(viewpoint);
      const s = await state();
      // The normal is −direction converted to Y up: (−0.866, 0, 0.5).
      expect(
        s.section.enabled && closeTo(s.section.custom, [-dir.x, -dir.z, dir.y]),
        `section ${JSON.stringify(s.section)}`,
      );
      const png = await frame();
      writeFileSync(join(outDir, 'quovix-saved-view-tilted.png'), PNG.sync.write(png));
      const b = pixel(png, blue.x, blue.y);
      const r = pixel(png, pink.x, pink.y);
      expect(b[2] > b[0] + 40, `the kept blue box is gone: ${b}`);
      expect(!(r[0] > r[1] + 40), `the pink box beyond the plane is still drawn: ${r}`);
    },
  );

  const reddish = (c) => c[0] > c[1] + 40 && c[0] > c[2] + 40;
  const greenish = (c) => c[1] > c[0] + 40 && c[1] > c[2] + 40;

  await check(
    'a painted box is kept as its colour and comes back painted in the frame',
    async () => {
      await reset();
      await sv((g) => window.__savedView.paint(g), [[0xff2020, [102], 255]]);
      const { viewpoint } = await capture();
      const coloring = viewpoint.components?.coloring ?? [];
      expect(
        JSON.stringify(coloring) ===
          JSON.stringify([
            { color: 'FFFF2020', components: [{ ifcGuid: '0GreenBoxD91DvhOpYZbhz' }] },
          ]),
        `coloring ${JSON.stringify(coloring)}`,
      );
      await reset();
      const green = await project([0, 0, 1]);
      const plain = pixel(await frame(), green.x, green.y);
      expect(greenish(plain), `the green box is not green after the reset: ${plain}`);
      await restore(viewpoint);
      const png = await frame();
      writeFileSync(join(outDir, 'quovix-saved-view-colour.png'), PNG.sync.write(png));
      const painted = pixel(png, green.x, green.y);
      expect(reddish(painted), `the restored colour is not drawn: ${painted}`);
      const s = await state();
      expect(
        JSON.stringify(s.painted) === JSON.stringify([[102, 0xff2020, 255]]),
        `painted ${JSON.stringify(s.painted)}`,
      );
      // A view without colours gives the box its own colour back.
      const bare = { ...viewpoint, components: { ...viewpoint.components, coloring: undefined } };
      await restore(bare);
      const back = pixel(await frame(), green.x, green.y);
      expect(greenish(back), `the box did not get its own colour back: ${back}`);
    },
  );

  await check('a clip box comes back as six planes and cuts the scene', async () => {
    await reset();
    const box = { min: [1.5, -1.5, -1.5], max: [4.5, 1.5, 1.5] };
    await sv((b) => window.__savedView.clip(b), box);
    const { viewpoint } = await capture();
    const planes = viewpoint.clippingPlanes ?? [];
    expect(planes.length === 6, `planes ${JSON.stringify(planes)}`);
    await reset();
    const blue = await project([3, 0, 1]);
    const pink = await project([-3, 0, 1]);
    const before = pixel(await frame(), pink.x, pink.y);
    expect(before[0] > before[1] + 40, `the pink box is not drawn before the restore: ${before}`);
    await restore(viewpoint);
    const s = await state();
    expect(
      s.clip && closeTo(s.clip.min, box.min) && closeTo(s.clip.max, box.max),
      `clip box ${JSON.stringify(s.clip)}`,
    );
    const png = await frame();
    writeFileSync(join(outDir, 'quovix-saved-view-clip.png'), PNG.sync.write(png));
    const b = pixel(png, blue.x, blue.y);
    const r = pixel(png, pink.x, pink.y);
    expect(b[2] > b[0] + 40, `the blue box inside the clip box is gone: ${b}`);
    expect(!(r[0] > r[1] + 40), `the pink box outside the clip box is still drawn: ${r}`);
  });

  await check('the x-leg label is painted into the snapshot ("#e03131")', async () => {
    await reset();
    const a = [-3, 1, 1];
    const b = [3, 1, -1];
    const count = async () => {
      const { snapshot } = await capture();
      const bytes = Buffer.from(b64Of(snapshot), 'base64');
      // Decode the JPEG in the page, where a canvas reads it.
      return sv(
        async (url) => {
          const img = await createImageBitmap(await (await fetch(url)).blob());
          const c = new OffscreenCanvas(img.width, img.height);
          const ctx = c.getContext('2d');
          ctx.drawImage(img, 0, 0);
          const d = ctx.getImageData(0, 0, img.width, img.height).data;
          let n = 0;
          for (let i = 0; i < d.length; i += 4)
            if (
              Math.abs(d[i] - 0xe0) <= 10 &&
              Math.abs(d[i + 1] - 0x31) <= 10 &&
              Math.abs(d[i + 2] - 0x31) <= 10
            )
              n++;
          return { n, bytes: url.length };
        },
        `data:image/jpeg;base64,${bytes.toString('base64')}`,
      );
    };
    const bare = await count();
    await sv(([p, q]) => window.__savedView.measureXyz(p, q), [a, b]);
    const { snapshot } = await capture();
    writeFileSync(
      join(outDir, 'quovix-saved-view-measure.jpg'),
      Buffer.from(b64Of(snapshot), 'base64'),
    );
    const baked = await count();
    // A pill of 18 px by some 60 px, less its anti-aliased rim and the white text.
    expect(baked.n > 300, `only ${baked.n} pixels of the x-leg colour in the snapshot`);
    expect(bare.n < 20, `${bare.n} pixels of the x-leg colour without a measurement`);
  });

  if (problems.length) console.log(`page said:\n  ${problems.join('\n  ')}`);
} catch (err) {
  fail('saved-view checks', err);
} finally {
  await browser?.close();
  await server?.close();
}
exit();
