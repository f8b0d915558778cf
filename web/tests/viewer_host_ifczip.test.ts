import { afterEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost, resetSwitchRequest } from '../src/shell/host/canvas_host';
import { hideLoader } from '../src/shell/host/loader_state';
import { ModelsRegistry } from '../src/shell/host/models';
import { openError } from '../src/shell/host/open_errors';
import {
  DEFAULT_LIMITS,
  UNWRAP_MESSAGES,
  unwrapIfcZip,
  type UnwrapLimits,
} from '../src/shell/host/ifczip_unwrap';
import type { GeometryEvent } from '../src/viewer/types';
import { canvasInPage, fakeParts, info, mesh } from './viewer_host_fakes';

const GIB = 2 ** 30;
const MIB = 2 ** 20;

interface ZipEntry {
  name: string;
  data: Uint8Array<ArrayBuffer> | string;
  deflate?: boolean;
  /** Overrides the uncompressed size the headers declare. */
  declared?: number;
  /** Writes the sizes through a 64-bit extra field. */
  zip64?: boolean;
}

const text = (s: string): Uint8Array<ArrayBuffer> => new TextEncoder().encode(s);

async function deflateRaw(data: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  const stream = new CompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  void writer.write(data).then(() => writer.close());
  const chunks: Uint8Array[] = [];
  const reader = stream.readable.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
  }
  return join(chunks);
}

function join(chunks: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

/** A minimal ZIP writer: local headers, the central directory and its end record. */
async function zip(entries: ZipEntry[]): Promise<ArrayBuffer> {
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  for (const e of entries) {
    const raw = typeof e.data === 'string' ? text(e.data) : e.data;
    const body = e.deflate ? await deflateRaw(raw) : raw;
    const name = text(e.name);
    const declared = e.declared ?? raw.byteLength;
    const extra = new Uint8Array(e.zip64 ? 20 : 0);
    if (e.zip64) {
      const x = new DataView(extra.buffer);
      x.setUint16(0, 1, true);
      x.setUint16(2, 16, true);
      x.setBigUint64(4, BigInt(declared), true);
      x.setBigUint64(12, BigInt(body.byteLength), true);
    }
    const size32 = e.zip64 ? 0xffffffff : declared;
    const comp32 = e.zip64 ? 0xffffffff : body.byteLength;
    const method = e.deflate ? 8 : 0;

    const local = new Uint8Array(30 + name.length);
    const l = new DataView(local.buffer);
    l.setUint32(0, 0x04034b50, true);
    l.setUint16(4, 20, true);
    l.setUint16(8, method, true);
    l.setUint32(18, body.byteLength, true);
    l.setUint32(22, Math.min(declared, 0xffffffff), true);
    l.setUint16(26, name.length, true);
    local.set(name, 30);
    parts.push(local, body);

    const c = new Uint8Array(46 + name.length + extra.length);
    const v = new DataView(c.buffer);
    v.setUint32(0, 0x02014b50, true);
    v.setUint16(4, 20, true);
    v.setUint16(6, 20, true);
    v.setUint16(10, method, true);
    v.setUint32(20, comp32, true);
    v.setUint32(24, size32, true);
    v.setUint16(28, name.length, true);
    v.setUint16(30, extra.length, true);
    v.setUint32(42, offset, true);
    c.set(name, 46);
    c.set(extra, 46 + name.length);
    central.push(c);
    offset += local.length + body.length;
  }
  const cdSize = central.reduce((n, c) => n + c.length, 0);
  const end = new Uint8Array(22);
  const d = new DataView(end.buffer);
  d.setUint32(0, 0x06054b50, true);
  d.setUint16(8, entries.length, true);
  d.setUint16(10, entries.length, true);
  d.setUint32(12, cdSize, true);
  d.setUint32(16, offset, true);
  const out = join([...parts, ...central, end]);
  return out.buffer;
}

const MODEL = 'ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=IFCWALL();\nENDSEC;\nEND-ISO-10303-21;\n';
const decode = (b: ArrayBuffer): string => new TextDecoder().decode(b);

describe('finding the model entry', () => {
  test.each([
    ['stored', false],
    ['deflated', true],
  ])('a %s model entry comes out whole', async (_label, deflate) => {
    const archive = await zip([
      { name: 'readme.txt', data: 'notes' },
      { name: 'site/House.IFC', data: MODEL.repeat(50), deflate },
    ]);
    const out = await unwrapIfcZip(archive);
    expect(out.ok && decode(out.bytes)).toBe(MODEL.repeat(50));
    expect(out.ok && out.entryName).toBe('site/House.IFC');
  });

  test('resource forks do not count as models, whatever their folder', async () => {
    const archive = await zip([
      { name: '__MACOSX/site/._house.ifc', data: 'fork' },
      { name: 'site/._house.ifc', data: 'fork' },
      { name: 'site/house.ifcXML', data: '<ifc/>' },
    ]);
    const out = await unwrapIfcZip(archive);
    expect(out.ok && out.entryName).toBe('site/house.ifcXML');
    expect(out.ok && decode(out.bytes)).toBe('<ifc/>');
  });

  test.each<[string, ZipEntry[], string]>([
    [
      'none',
      [
        { name: 'a.txt', data: 'x' },
        { name: '._b.ifc', data: 'fork' },
        { name: 'c.ifcx', data: '{}' },
      ],
      'This .ifcZIP archive contains no .ifc/.ifcxml entry — nothing to parse.',
    ],
    [
      'several',
      [
        { name: 'a.ifc', data: MODEL },
        { name: 'b/B.ifcxml', data: '<ifc/>' },
      ],
      'This .ifcZIP archive contains 2 model files (a.ifc, b/B.ifcxml) — expected exactly one.',
    ],
  ])('%s fails with its message', async (_label, entries, message) => {
    const out = await unwrapIfcZip(await zip(entries));
    expect(out).toEqual({ ok: false, error: message });
  });

  test.each([
    ['STEP text', text(MODEL)],
    ['a short buffer', new Uint8Array([0x50, 0x4b])],
    ['an empty buffer', new Uint8Array(0)],
  ])('%s is not a ZIP and passes unchanged', async (_label, bytes) => {
    const input = bytes.slice().buffer;
    const out = await unwrapIfcZip(input);
    expect(out.ok && out.bytes).toBe(input);
    expect(out.ok && out.entryName).toBeNull();
  });
});

describe('size limits on the model', () => {
  test('a declared size over 4 GiB is refused before anything is inflated', async () => {
    // The body is not valid deflate data: reaching the inflater would give another error.
    const archive = await zip([
      {
        name: 'huge.ifc',
        data: new Uint8Array([0xff, 0xff, 0xff]),
        declared: 5 * GIB,
        zip64: true,
      },
    ]);
    const inflater = vi.spyOn(globalThis, 'DecompressionStream');
    // Stored bodies are not inflated, so mark the entry as deflated in both headers.
    const view = new DataView(archive);
    view.setUint16(8, 8, true);
    const cd = view.byteLength - 22 - (46 + 'huge.ifc'.length + 20);
    view.setUint16(cd + 10, 8, true);
    const out = await unwrapIfcZip(archive);
    expect(out).toEqual({
      ok: false,
      error:
        'This .ifcZIP archive\'s model entry "huge.ifc" declares an uncompressed size of 5.0 GiB, over the 4.0 GiB limit — refusing to decompress.',
    });
    expect(inflater).not.toHaveBeenCalled();
    inflater.mockRestore();
  });

  test('a 64-bit size field is read from the central directory', async () => {
    const archive = await zip([{ name: 'm.ifc', data: MODEL, deflate: true, zip64: true }]);
    const out = await unwrapIfcZip(archive);
    expect(out.ok && decode(out.bytes)).toBe(MODEL);
  });

  const small: UnwrapLimits = { ...DEFAULT_LIMITS, modelBytes: 4 * MIB };

  test.each([
    ['deflated', true],
    ['stored', false],
  ])('a %s entry that lies about its size is stopped at the limit', async (_label, deflate) => {
    const archive = await zip([
      { name: 'bomb.ifc', data: new Uint8Array(5 * MIB), deflate, declared: 1000 },
    ]);
    const out = await unwrapIfcZip(archive, small);
    expect(out).toEqual({
      ok: false,
      error: 'This .ifcZIP archive\'s extracted entry "bomb.ifc" exceeds the 4 MiB limit.',
    });
  });

  test('the limit texts use one decimal for GiB and none for MiB', () => {
    expect(UNWRAP_MESSAGES.declaredTooLarge('a.ifc', 4.25 * GIB, 4 * GIB)).toContain(
      'size of 4.3 GiB, over the 4.0 GiB limit',
    );
    expect(UNWRAP_MESSAGES.extractedTooLarge('a.ifc', 4 * GIB)).toContain('the 4096 MiB limit.');
  });
});

describe('damaged archives', () => {
  test.each([
    ['cut in half', (b: ArrayBuffer) => b.slice(0, Math.floor(b.byteLength / 2))],
    ['cut just before its end record', (b: ArrayBuffer) => b.slice(0, b.byteLength - 1)],
  ])('an archive %s gives a clear error', async (_label, cut) => {
    const archive = await zip([{ name: 'm.ifc', data: MODEL.repeat(20), deflate: true }]);
    const out = await unwrapIfcZip(cut(archive));
    expect(out).toEqual({ ok: false, error: UNWRAP_MESSAGES.noDirectory() });
  });

  test('a directory pointing past the end of the file is refused', async () => {
    const archive = await zip([{ name: 'm.ifc', data: MODEL }]);
    new DataView(archive).setUint32(archive.byteLength - 6, 0x7fffffff, true);
    const out = await unwrapIfcZip(archive);
    expect(out).toEqual({ ok: false, error: UNWRAP_MESSAGES.badDirectory() });
  });

  test('an entry whose data lies outside the file is refused', async () => {
    const archive = await zip([{ name: 'm.ifc', data: MODEL }]);
    const cd = archive.byteLength - 22 - (46 + 'm.ifc'.length);
    new DataView(archive).setUint32(cd + 20, 0x00ffffff, true);
    const out = await unwrapIfcZip(archive);
    expect(out).toEqual({ ok: false, error: UNWRAP_MESSAGES.badEntry('m.ifc') });
  });

  test('a broken deflate stream is reported, not thrown', async () => {
    const archive = await zip([{ name: 'm.ifc', data: MODEL.repeat(50), deflate: true }]);
    const bytes = new Uint8Array(archive);
    const bodyStart = 30 + 'm.ifc'.length;
    bytes.fill(0xff, bodyStart, bodyStart + 8);
    const out = await unwrapIfcZip(archive);
    expect(out.ok).toBe(false);
    expect(!out.ok && out.error).toMatch(/^This \.ifcZIP archive's entry "m\.ifc" could not be/);
  });
});

describe('texture resources', () => {
  const tiny: UnwrapLimits = {
    modelBytes: 4 * MIB,
    textureCount: 3,
    textureBytes: 100,
    textureTotalBytes: 250,
  };
  const image = (n: number, fill: number): Uint8Array<ArrayBuffer> => new Uint8Array(n).fill(fill);

  test('images are keyed by lower-cased file name, the first of a name winning', async () => {
    const archive = await zip([
      { name: 'm.ifc', data: MODEL },
      { name: 'tex/Brick.PNG', data: image(10, 1), deflate: true },
      { name: 'other/brick.png', data: image(10, 2) },
      { name: 'Wood.jpeg', data: image(10, 3) },
      { name: '._wood.jpg', data: image(10, 4) },
      { name: 'notes.gif', data: image(10, 5) },
    ]);
    const out = await unwrapIfcZip(archive, tiny);
    if (!out.ok) throw new Error(out.error);
    expect([...out.textures.files.keys()]).toEqual(['brick.png', 'wood.jpeg']);
    expect(out.textures.files.get('brick.png')).toEqual(image(10, 1));
    expect(out.textures.incomplete).toBe(false);
  });

  test.each<[string, ZipEntry[], string[]]>([
    [
      'over the count',
      [1, 2, 3, 4].map((i) => ({ name: `t${i}.png`, data: image(10, i) })),
      ['t1.png', 't2.png', 't3.png'],
    ],
    [
      'one image over its own limit',
      [
        { name: 'big.jpg', data: image(101, 1) },
        { name: 'ok.jpg', data: image(100, 2) },
      ],
      ['ok.jpg'],
    ],
    [
      'over the total',
      [
        { name: 'a.png', data: image(100, 1) },
        { name: 'b.png', data: image(100, 2) },
        { name: 'c.png', data: image(100, 3) },
        { name: 'd.png', data: image(50, 4) },
      ],
      ['a.png', 'b.png', 'd.png'],
    ],
    [
      'an image lying about its size',
      [
        { name: 'liar.png', data: image(5000, 1), deflate: true, declared: 10 },
        { name: 'fine.png', data: image(10, 2) },
      ],
      ['fine.png'],
    ],
  ])('%s is skipped and marks the set incomplete', async (_label, images, kept) => {
    const archive = await zip([{ name: 'm.ifc', data: MODEL }, ...images]);
    const out = await unwrapIfcZip(archive, tiny);
    if (!out.ok) throw new Error(out.error);
    expect([...out.textures.files.keys()]).toEqual(kept);
    expect(out.textures.incomplete).toBe(true);
    expect(decode(out.bytes)).toBe(MODEL);
  });
});

describe('a picked or dropped .ifczip', () => {
  afterEach(() => {
    openError.value = null;
    hideLoader();
    document.body.innerHTML = '';
    vi.restoreAllMocks();
  });

  async function browserRoot() {
    resetSwitchRequest();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const parts = fakeParts((): GeometryEvent[] => [
      { type: 'start', totalEstimate: 1 },
      { type: 'batch', meshes: [mesh(40)], totalSoFar: 1, coordinateInfo: info() },
      { type: 'complete', totalMeshes: 1, coordinateInfo: info() },
    ]);
    const seen: string[] = [];
    const make = parts.createGeometrySource;
    parts.createGeometrySource = (options) => {
      const source = make(options);
      return {
        ...source,
        processAdaptive: (bytes, o) => {
          seen.push(new TextDecoder().decode(bytes));
          return source.processAdaptive(bytes, o);
        },
      };
    };
    const host = new CanvasHost({ parts });
    const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
    await host.start(canvasInPage());
    return { root, seen };
  }

  test('opens with the bytes of the model entry', async () => {
    const { root, seen } = await browserRoot();
    const archive = await zip([{ name: 'in/house.ifc', data: MODEL, deflate: true }]);
    await root.open([{ kind: 'file', file: new File([archive], 'house.ifczip') }], false);
    expect(seen).toEqual([MODEL]);
    expect(root.registry.models.value.map((m) => m.name)).toEqual(['house.ifczip']);
    expect(openError.value).toBeNull();
  });

  test('a failure is logged and shown with its message', async () => {
    const { root, seen } = await browserRoot();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const archive = await zip([{ name: 'notes.txt', data: 'x' }]);
    await root.open([{ kind: 'file', file: new File([archive], 'empty.IFCZIP') }], false);
    const message = UNWRAP_MESSAGES.noModel();
    expect(warn).toHaveBeenCalledWith('[ifczip] unwrap failed:', message);
    expect(openError.value).toEqual({ kind: 'ifczip-failed', message });
    expect(seen).toEqual([]);
    expect(root.registry.models.value).toEqual([]);
  });
});
