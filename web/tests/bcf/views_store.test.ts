// The saved views: default titles, who may delete, persistence and its failures, and the BCF
// round trip through export and import.
import { strToU8, unzipSync, zipSync } from 'fflate';
import { describe, expect, test, vi } from 'vitest';
import { readBcfArchive, type BcfViewpoint } from '../../src/data/bcf';
import { checkViewBitmaps, imageSize } from '../../src/panels/bcf/image_checks';
import { createSaveQueue } from '../../src/panels/bcf/save_queue';
import {
  AUTHOR_KEY,
  SIDE_FILE,
  VIEWS_KEY,
  ViewsStore,
  canDelete,
  nextViewTitle,
  type SavedView,
  type ViewsDocument,
} from '../../src/panels/bcf/views_store';
import { MemoryStorage } from '../memory_storage';

const PNG_1x1 = new Uint8Array([
  0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 0, 1,
  0, 0, 0, 1, 8, 6, 0, 0, 0,
]);

function png(width: number, height: number): Uint8Array {
  const b = PNG_1x1.slice();
  const v = new DataView(b.buffer);
  v.setUint32(16, width);
  v.setUint32(20, height);
  return b;
}

function jpeg(width: number, height: number): Uint8Array {
  // SOI, an APP0 segment, then a baseline frame header carrying the size.
  return new Uint8Array([
    0xff,
    0xd8,
    0xff,
    0xe0,
    0,
    4,
    0,
    0,
    0xff,
    0xc0,
    0,
    11,
    8,
    height >> 8,
    height & 255,
    width >> 8,
    width & 255,
    1,
    1,
    0x11,
    0,
  ]);
}

const dataUrl = (b: Uint8Array, mime = 'image/png') =>
  `data:${mime};base64,${btoa(String.fromCharCode(...b))}`;

function vp(guid: string, more: Partial<BcfViewpoint> = {}): BcfViewpoint {
  return {
    guid,
    perspectiveCamera: {
      cameraViewPoint: { x: 1, y: 2, z: 3 },
      cameraDirection: { x: 0, y: 1, z: 0 },
      cameraUpVector: { x: 0, y: 0, z: 1 },
      fieldOfView: 60,
    },
    ...more,
  };
}

const G = (n: number) => `${String(n).repeat(8)}-1111-4111-8111-111111111111`;

function store(storage = new MemoryStorage(), native = false) {
  const logs: string[] = [];
  const s = new ViewsStore({
    storage,
    native,
    now: () => new Date('2024-05-01T10:00:00Z'),
    log: (m) => logs.push(m),
  });
  return { s, storage, logs };
}

describe('titles and deleting', () => {
  test.each([
    [[], 'View 1'],
    [['View 1'], 'View 2'],
    [['View 2'], 'View 3'],
    [['View 1', 'View 3'], 'View 4'],
    [['a', 'b', 'View 4'], 'View 5'],
    [['View 3', 'x'], 'View 4'],
  ])('with titles %j the next is %s', (titles, next) => {
    const views = titles.map(
      (title, i) => ({ id: String(i), title, viewpoint: vp(G(i)), comments: [] }) as SavedView,
    );
    expect(nextViewTitle(views)).toBe(next);
  });

  test.each([
    [undefined, 'me@x.com', true],
    ['me@x.com', 'me@x.com', true],
    ['  Me@X.com ', 'me@x.COM', true],
    ['other@x.com', 'me@x.com', false],
  ])('created by %j, author %s: deletable %s', (createdBy, author, ok) => {
    expect(
      canDelete({ id: 'a', title: 't', viewpoint: vp(G(1)), comments: [], createdBy }, author),
    ).toBe(ok);
  });
});

describe('persistence', () => {
  test('views and author survive a new page; malformed stored views are dropped', () => {
    const { s, storage } = store();
    s.setAuthor('  me@x.com ');
    s.add(undefined, vp(G(1), { snapshot: dataUrl(PNG_1x1), snapshotData: PNG_1x1 }));
    s.add('  Named  ', vp(G(2)));
    const stored = JSON.parse(storage.getItem(VIEWS_KEY)!);
    stored.views.push(
      { id: 3, title: 'bad id', viewpoint: {} },
      { id: 'x', title: 't', viewpoint: 'no' },
    );
    storage.setItem(VIEWS_KEY, JSON.stringify(stored));
    // The snapshot stays a data URL; its bytes are not stored.
    expect(storage.getItem(VIEWS_KEY)).not.toContain('snapshotData');
    const again = new ViewsStore({ storage });
    expect(again.author.value).toBe('me@x.com');
    expect(storage.getItem(AUTHOR_KEY)).toBe('me@x.com');
    expect(again.views.value.map((v) => [v.title, v.createdBy])).toEqual([
      ['View 1', 'me@x.com'],
      ['Named', 'me@x.com'],
    ]);
  });

  test('full local storage is shown until a save succeeds and the views stay in the page', () => {
    const { s, storage, logs } = store();
    storage.full = true;
    s.add(undefined, vp(G(1)));
    expect(s.storageFull.value).toBe(true);
    expect(s.views.value).toHaveLength(1);
    expect(logs).toContain('[bcf] could not write storage:');
    storage.full = false;
    s.rename(G(1), 'Kept');
    expect(s.storageFull.value).toBe(false);
    expect(JSON.parse(storage.getItem(VIEWS_KEY)!).views[0].title).toBe('Kept');
  });

  test('in native mode changes go to the persister, not to local storage', () => {
    const { s, storage } = store(new MemoryStorage(), true);
    const docs: ViewsDocument[] = [];
    s.installPersister((d) => docs.push(d));
    s.add(undefined, vp(G(1)));
    s.setNote(G(1), 'note');
    expect(storage.getItem(VIEWS_KEY)).toBeNull();
    expect(docs.map((d) => d.views[0]?.note)).toEqual([undefined, 'note']);
    expect(docs[1]).toMatchObject({ version: 1, author: s.author.value });
  });
});

describe('save queue', () => {
  test('saves run one at a time and a queued document is replaced by a newer one', async () => {
    const started: string[] = [];
    const release: (() => void)[] = [];
    const errors: unknown[] = [];
    const q = createSaveQueue<string>(
      (doc) =>
        new Promise<void>((resolve, reject) => {
          started.push(doc);
          release.push(doc === 'fails' ? () => reject(new Error('disk full')) : resolve);
        }),
      (e) => errors.push(e),
    );
    const done = [q.enqueue('fails'), q.enqueue('b'), q.enqueue('c'), q.enqueue('d')];
    await Promise.resolve();
    expect(started).toEqual(['fails']);
    release.shift()!();
    await vi.waitFor(() => expect(started).toEqual(['fails', 'd']));
    release.shift()!();
    await Promise.all(done);
    await q.idle();
    expect(started).toEqual(['fails', 'd']);
    expect(errors.map(String)).toEqual(['Error: disk full']);
  });
});

describe('images', () => {
  test.each([
    ['png 4096 × 2048, the most one view takes', [png(4096, 2048)], null],
    ['png 4096²', [png(4096, 4096)], 'BCF bitmap pixels exceed 32 MiB'],
    ['png 4097 wide', [png(4097, 1)], 'BCF bitmap must be at most 4096 × 4096 pixels'],
    ['jpeg 4097 high', [jpeg(10, 4097)], 'BCF bitmap must be at most 4096 × 4096 pixels'],
    [
      '4096 × 2048 and one more pixel',
      [png(4096, 2048), png(1, 1)],
      'BCF bitmap pixels exceed 32 MiB',
    ],
    ['not an image', [strToU8('<svg/>')], 'BCF bitmap is not a PNG or JPEG image'],
  ])('%s', (_name, images, message) => {
    expect(checkViewBitmaps(images)).toBe(message);
  });

  test('sizes come from the headers', () => {
    expect(imageSize(png(640, 480))).toEqual({ kind: 'png', width: 640, height: 480 });
    expect(imageSize(jpeg(1200, 675))).toEqual({ kind: 'jpeg', width: 1200, height: 675 });
  });
});

describe('export and import', () => {
  function filled() {
    const { s } = store();
    s.setAuthor('me@x.com');
    s.add('First', vp(G(1), { snapshot: dataUrl(PNG_1x1) }), {
      markup: [
        {
          id: 'm1',
          kind: 'line',
          points: [{ x: 0, y: 0, z: 0 }],
          normal: { x: 0, y: 0, z: 1 },
          color: '#e03131',
          size: 'm',
        },
      ],
    });
    s.setNote(G(1), 'a <note> & more');
    s.update(G(1), 'status', 'In Progress');
    s.update(G(1), 'labels', 'a, b');
    s.addComment(G(1), 'looks wrong');
    s.add(undefined, vp(G(2)));
    return s;
  }

  test.each([
    ['in the page', (s: ViewsStore, name: string) => Promise.resolve(s.exportArchive(name))],
    ['off the page thread', (s: ViewsStore, name: string) => s.exportArchiveAsync(name)],
  ])('export (%s) then import keeps notes, comments and app state', async (_how, exportAs) => {
    const s = filled();
    const bytes = await exportAs(s, 'Trip');
    const project = readBcfArchive(bytes);
    expect(project.name).toBe('Trip');
    expect(Object.keys(unzipSync(bytes))).toContain(SIDE_FILE);
    const { s: other } = store();
    expect(await other.importArchive(bytes, () => true)).toBe(2);
    const [a, b] = other.views.value;
    const before = s.views.value[0]!;
    expect(a).toMatchObject({
      id: G(1),
      title: 'First',
      note: 'a <note> & more',
      status: 'In Progress',
      labels: 'a, b',
      createdBy: 'me@x.com',
      appState: before.appState,
      snapshot: before.snapshot,
    });
    expect(a!.comments).toEqual(before.comments);
    expect(b!.title).toBe('View 2');
  });

  test('empty app states and no bitmaps write no side file', () => {
    const { s } = store();
    s.add(undefined, vp(G(1)), {});
    s.add(undefined, vp(G(2)), { markup: [] });
    expect(Object.keys(unzipSync(s.exportArchive()))).not.toContain(SIDE_FILE);
  });

  test('import asks before replacing a list, and declining changes nothing', async () => {
    const s = filled();
    const before = s.views.value;
    const bytes = store().s.exportArchive();
    const asked: number[] = [];
    expect(await s.importArchive(bytes, (n) => (asked.push(n), false))).toBeNull();
    expect(asked).toEqual([2]);
    expect(s.views.value).toBe(before);
    expect(await s.importArchive(bytes, () => true)).toBe(0);
    expect(s.views.value).toEqual([]);
  });

  test('an unreadable file leaves the list unchanged', async () => {
    const s = filled();
    const before = s.views.value;
    await expect(s.importArchive(strToU8('not a zip'), () => true)).rejects.toThrow();
    expect(s.views.value).toBe(before);
  });

  const V21 = '<Version VersionId="2.1"/>';
  const line = (a: number[], b: number[]) =>
    `<Line><StartPoint><X>${a[0]}</X><Y>${a[1]}</Y><Z>${a[2]}</Z></StartPoint><EndPoint><X>${b[0]}</X><Y>${b[1]}</Y><Z>${b[2]}</Z></EndPoint></Line>`;
  const cam = `<PerspectiveCamera><CameraViewPoint><X>0</X><Y>0</Y><Z>0</Z></CameraViewPoint><CameraDirection><X>1</X><Y>0</Y><Z>0</Z></CameraDirection><CameraUpVector><X>0</X><Y>0</Y><Z>1</Z></CameraUpVector><FieldOfView>60</FieldOfView></PerspectiveCamera>`;

  test('a Clash topic with lines gets a box around them; a star markup item is dropped', () => {
    const markup = `<Markup><Topic Guid="${G(1)}" TopicType="Clash"><Title>Pipe &amp;lt;x&amp;gt;</Title></Topic></Markup>`;
    const visinfo = `<VisualizationInfo Guid="${G(2)}">${cam}<Lines>${line([1, 5, -2], [3, 0, 4])}${line([0, 2, 1], [2, 2, 2])}</Lines></VisualizationInfo>`;
    const sideFile = JSON.stringify({
      version: 1,
      views: {
        [G(2)]: {
          markup: [
            {
              kind: 'star',
              points: [{ x: 0, y: 0, z: 0 }],
              normal: { x: 0, y: 0, z: 1 },
              color: '#ff0000',
            },
            {
              kind: 'pen',
              points: [{ x: 0, y: 0, z: 0 }],
              normal: { x: 0, y: 0, z: 1 },
              color: '#ff0000',
            },
          ],
        },
      },
    });
    const bytes = zipSync({
      'bcf.version': strToU8(V21),
      [`${G(1)}/markup.bcf`]: strToU8(markup),
      [`${G(1)}/viewpoint.bcfv`]: strToU8(visinfo),
      [SIDE_FILE]: strToU8(sideFile),
    });
    const [view] = store().s.viewsFromArchive(bytes);
    expect(view!.title).toBe('Pipe <x>');
    expect(view!.appState?.clashBox).toEqual({
      min: { x: 0, y: 0, z: -2 },
      max: { x: 3, y: 5, z: 4 },
    });
    expect(view!.appState?.markup?.map((m) => m.kind)).toEqual(['pen']);
    expect(view!.appState?.markup?.[0]?.size).toBe('m');
  });

  test('bitmaps: loaded from the topic folder, a missing one and the 32 MiB cap fail', () => {
    const pt = (n: string) => `<${n}><X>0</X><Y>0</Y><Z>1</Z></${n}>`;
    const bitmap = (ref: string) =>
      `<Bitmap><Bitmap>PNG</Bitmap><Reference>${ref}</Reference>${pt('Location')}${pt('Normal')}${pt('Up')}<Height>1</Height></Bitmap>`;
    const archive = (refs: string[], files: Record<string, Uint8Array>) =>
      zipSync({
        'bcf.version': strToU8(V21),
        [`${G(1)}/markup.bcf`]: strToU8(
          `<Markup><Topic Guid="${G(1)}"><Title>T</Title></Topic></Markup>`,
        ),
        [`${G(1)}/viewpoint.bcfv`]: strToU8(
          `<VisualizationInfo Guid="${G(2)}">${cam}${refs.map(bitmap).join('')}</VisualizationInfo>`,
        ),
        ...Object.fromEntries(Object.entries(files).map(([k, v]) => [`${G(1)}/${k}`, v])),
      });
    const { s } = store();
    const [view] = s.viewsFromArchive(archive(['red.png'], { 'red.png': png(64, 64) }));
    expect(view!.viewpoint.bitmapData?.['red.png']).toBe(dataUrl(png(64, 64)));
    expect(() => s.viewsFromArchive(archive(['gone.png'], {}))).toThrow(
      'Missing BCF bitmap: gone.png',
    );
    const big = new Uint8Array(17 * 1024 * 1024);
    big.set(PNG_1x1);
    expect(() =>
      s.viewsFromArchive(archive(['a.png', 'b.png'], { 'a.png': big, 'b.png': big })),
    ).toThrow('BCF bitmap assets exceed 32 MiB per viewpoint');
    // Exported again, each bitmap is renamed by its index and kept.
    s.views.value = [view!];
    const files = unzipSync(s.exportArchive());
    expect(files[`${G(2)}/bitmap-0.png`] ?? files[`${G(1)}/bitmap-0.png`]).toEqual(png(64, 64));
  });
});
