// Archive reading and writing on small hand-made archives.
import { strToU8, unzipSync, zipSync, type Zippable } from 'fflate';
import { describe, expect, test } from 'vitest';
import {
  bcfArchiveFiles,
  cleanName,
  readBcfArchive,
  writeBcfArchive,
  type BcfProject,
  type BcfTopic,
  type BcfViewpoint,
} from '../../src/data/bcf';

const V21 = '<?xml version="1.0"?><Version VersionId="2.1"/>';
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const JPG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 9, 9]);

function markup(guid: string, title = 'T', extra = ''): string {
  return `<?xml version="1.0"?><Markup><Topic Guid="${guid}"><Title>${title}</Title>${extra}</Topic></Markup>`;
}

const camera = `<PerspectiveCamera><CameraViewPoint><X>1</X><Y>2</Y><Z>3</Z></CameraViewPoint>
<CameraDirection><X>0</X><Y>1</Y><Z>0</Z></CameraDirection><CameraUpVector><X>0</X><Y>0</Y><Z>1</Z></CameraUpVector>
<FieldOfView>60</FieldOfView></PerspectiveCamera>`;

function visinfo(guid: string, body = camera): string {
  return `<?xml version="1.0"?><VisualizationInfo Guid="${guid}">${body}</VisualizationInfo>`;
}

function zip(files: Record<string, string | Uint8Array>): Uint8Array {
  const z: Zippable = {};
  for (const [k, v] of Object.entries(files)) z[k] = typeof v === 'string' ? strToU8(v) : v;
  return zipSync(z, { level: 0 });
}

function readWarn(bytes: Uint8Array) {
  const warnings: string[] = [];
  return { project: readBcfArchive(bytes, { warn: (m) => warnings.push(m) }), warnings };
}

const G1 = '11111111-1111-4111-8111-111111111111';
const G2 = '22222222-2222-4222-8222-222222222222';

function topic(guid: string, more: Partial<BcfTopic> = {}): BcfTopic {
  return { guid, title: 'T', comments: [], viewpoints: [], ...more };
}

function viewpoint(guid: string, more: Partial<BcfViewpoint> = {}): BcfViewpoint {
  return {
    guid,
    perspectiveCamera: {
      cameraViewPoint: { x: 0, y: 0, z: 0 },
      cameraDirection: { x: 1, y: 0, z: 0 },
      cameraUpVector: { x: 0, y: 0, z: 1 },
      fieldOfView: 60,
      aspectRatio: 1.5,
    },
    ...more,
  };
}

function project(version: '2.1' | '3.0', topics: BcfTopic[]): BcfProject {
  return { version, topics: new Map(topics.map((t) => [t.guid, t])) };
}

describe('reading', () => {
  test('an unknown version reads as 2.1 with the warning', () => {
    const { project: p, warnings } = readWarn(
      zip({ 'bcf.version': '<Version VersionId="2.0"/>', [`${G1}/markup.bcf`]: markup(G1) }),
    );
    expect(p.version).toBe('2.1');
    expect(warnings).toContain('Unsupported BCF version: 2.0, treating as 2.1');
    expect(p.topics.get(G1)?.title).toBe('T');
  });

  test('a second topic with the same guid is dropped, the first kept', () => {
    const { project: p, warnings } = readWarn(
      zip({
        'bcf.version': V21,
        'a/markup.bcf': markup(G1, 'first'),
        'b/markup.bcf': markup(G1, 'second'),
      }),
    );
    expect([...p.topics.values()].map((t) => t.title)).toEqual(['first']);
    expect(warnings.some((w) => w.includes('duplicate topic'))).toBe(true);
  });

  test.each([
    [
      { 'x/bcf.version': V21, 'y/bcf.version': V21 },
      'Invalid BCF file: ambiguous bcf.version files',
    ],
    [{ 'a/markup.bcf': markup(G1) }, 'Invalid BCF file: missing bcf.version'],
    [{ 'bcf.version': '<Version/>' }, 'Invalid BCF version file: could not parse VersionId'],
    [{ 'bcf.version': 'not xml <' }, 'Invalid BCF version file: could not parse VersionId'],
  ])('root and version failures: %#', (files, message) => {
    expect(() => readBcfArchive(zip(files))).toThrow(message);
  });

  test('one nested bcf.version defines the root', () => {
    const p = readBcfArchive(
      zip({ 'wrap/bcf.version': V21, [`wrap/${G1}/markup.bcf`]: markup(G1), 'other.txt': 'x' }),
    );
    expect([...p.topics.keys()]).toEqual([G1]);
  });

  test('20,001 entries are rejected', () => {
    const files: Record<string, string> = { 'bcf.version': V21 };
    for (let i = 0; i < 20_000; i++) files[`f${i}`] = '';
    expect(() => readBcfArchive(zip(files))).toThrow(
      /^BCF archive rejected: .* entries exceeds cap 20000$/,
    );
  });

  test('a declared size over 1 GiB is refused before inflating', () => {
    const bytes = zip({ 'bcf.version': V21, big: new Uint8Array(16) });
    // Forge the declared uncompressed size of "big" in its local and central headers.
    const view = new DataView(bytes.buffer);
    const forged = 1_073_741_825;
    for (let i = 0; i + 4 < bytes.length; i++) {
      const sig = view.getUint32(i, true);
      const nameAt = sig === 0x04034b50 ? i + 30 : sig === 0x02014b50 ? i + 46 : -1;
      if (nameAt < 0 || String.fromCharCode(...bytes.subarray(nameAt, nameAt + 3)) !== 'big')
        continue;
      view.setUint32(sig === 0x04034b50 ? i + 22 : i + 24, forged, true);
    }
    expect(() => readBcfArchive(bytes)).toThrow(
      /^BCF archive rejected: declared size 1073741\d+ bytes exceeds cap 1073741824$/,
    );
  });

  test.each([
    ['text', strToU8('hello, not a zip')],
    ['empty', new Uint8Array(0)],
    ['truncated', zip({ 'bcf.version': V21 }).subarray(0, 20)],
  ])('%s bytes are not an archive', (_name, bytes) => {
    expect(() => readBcfArchive(bytes)).toThrow(/^Invalid BCF file/);
  });

  test('backslash names, __MACOSX and case-insensitive lookup', () => {
    const { project: p, warnings } = readWarn(
      zip({
        'BCF.VERSION': V21,
        [`${G1}\\markup.bcf`]: markup(G1),
        [`${G1}\\Viewpoint_abc.bcfv`]: visinfo(G2),
        [`${G1}/SNAPSHOT_abc.png`]: PNG,
        [`__MACOSX/${G1}/markup.bcf`]: markup(G2),
        // Collides with the rewritten name above once slashes are normalised.
        [`${G1}/markup.bcf`]: markup(G2, 'dup'),
      }),
    );
    expect([...p.topics.keys()]).toEqual([G1]);
    const vp = p.topics.get(G1)!.viewpoints[0]!;
    expect(vp.guid).toBe(G2);
    expect(vp.snapshotData).toEqual(PNG);
    expect(warnings.some((w) => w.includes('duplicate archive entry'))).toBe(true);
  });

  test.each([
    ['Viewpoint_x.bcfv', 'Snapshot_x.png'],
    ['x_viewpoint.bcfv', 'x_snapshot.png'],
    ['x.bcfv', 'x.png'],
    ['x.bcfv', 'snapshot.png'],
    ['Viewpoint_x.bcfv', 'Snapshot_x.jpg'],
    ['x.bcfv', 'snapshot.jpg'],
  ])('viewpoint %s finds the snapshot %s', (bcfv, snap) => {
    const data = snap.endsWith('.jpg') ? JPG : PNG;
    const p = readBcfArchive(
      zip({
        'bcf.version': V21,
        [`${G1}/markup.bcf`]: markup(G1),
        [`${G1}/${bcfv}`]: visinfo(G2),
        [`${G1}/${snap}`]: data,
      }),
    );
    const vp = p.topics.get(G1)!.viewpoints[0]!;
    expect(vp.snapshotData).toEqual(data);
    expect(vp.snapshot).toMatch(snap.endsWith('.jpg') ? /^data:image\/jpeg;/ : /^data:image\/png;/);
    expect(p.files).toBeUndefined();
  });

  test('the type of a snapshot comes from its bytes, not its name', () => {
    const p = readBcfArchive(
      zip({
        'bcf.version': V21,
        [`${G1}/markup.bcf`]: markup(G1),
        [`${G1}/v.bcfv`]: visinfo(G2),
        [`${G1}/v.png`]: JPG,
      }),
    );
    expect(p.topics.get(G1)!.viewpoints[0]!.snapshot).toMatch(/^data:image\/jpeg;base64,/);
  });

  test('a folder with only a snapshot gets one viewpoint named after the folder', () => {
    const p = readBcfArchive(
      zip({ 'bcf.version': V21, 'folder9/markup.bcf': markup(G1), 'folder9/snapshot.png': PNG }),
    );
    const vps = p.topics.get(G1)!.viewpoints;
    expect(vps.map((v) => v.guid)).toEqual(['folder9']);
    expect(vps[0]!.snapshotData).toEqual(PNG);
  });

  test('a value that is not a finite number drops the element holding it', () => {
    const body = `${camera.replace('<X>1</X>', '<X>NaN</X>')}
<Lines><Line><StartPoint><X>0</X><Y>0</Y><Z>0</Z></StartPoint><EndPoint><X>1</X><Y>1</Y><Z>1</Z></EndPoint></Line>
<Line><StartPoint><X>x</X><Y>0</Y><Z>0</Z></StartPoint><EndPoint><X>1</X><Y>1</Y><Z>1</Z></EndPoint></Line></Lines>
<ClippingPlanes><ClippingPlane><Location><X>0</X><Y>0</Y><Z>3</Z></Location><Direction><X>0</X><Y>0</Y><Z>-1</Z></Direction></ClippingPlane>
<ClippingPlane><Location><X>0</X><Y>0</Y></Location><Direction><X>0</X><Y>0</Y><Z>1</Z></Direction></ClippingPlane></ClippingPlanes>`;
    const p = readBcfArchive(
      zip({
        'bcf.version': V21,
        [`${G1}/markup.bcf`]: markup(G1),
        [`${G1}/v.bcfv`]: visinfo(G2, body),
      }),
    );
    const vp = p.topics.get(G1)!.viewpoints[0]!;
    expect(vp.perspectiveCamera).toBeUndefined();
    expect(vp.lines).toEqual([
      { startPoint: { x: 0, y: 0, z: 0 }, endPoint: { x: 1, y: 1, z: 1 } },
    ]);
    expect(vp.clippingPlanes).toEqual([
      { location: { x: 0, y: 0, z: 3 }, direction: { x: 0, y: 0, z: -1 } },
    ]);
  });

  test('both bitmap layouts read', () => {
    const pt = (n: string) => `<${n}><X>0</X><Y>0</Y><Z>1</Z></${n}>`;
    const fields = `<Reference>b.png</Reference>${pt('Location')}${pt('Normal')}${pt('Up')}<Height>2</Height>`;
    const v21 = `${camera}<Bitmap><Bitmap>JPG</Bitmap>${fields}</Bitmap>`;
    const v30 = `${camera}<Bitmaps><Bitmap><Format>png</Format>${fields}</Bitmap></Bitmaps>`;
    for (const [body, format] of [
      [v21, 'JPG'],
      [v30, 'PNG'],
    ] as const) {
      const p = readBcfArchive(
        zip({
          'bcf.version': V21,
          [`${G1}/markup.bcf`]: markup(G1),
          [`${G1}/v.bcfv`]: visinfo(G2, body),
        }),
      );
      expect(p.topics.get(G1)!.viewpoints[0]!.bitmaps).toEqual([
        {
          format,
          reference: 'b.png',
          location: { x: 0, y: 0, z: 1 },
          normal: { x: 0, y: 0, z: 1 },
          up: { x: 0, y: 0, z: 1 },
          height: 2,
        },
      ]);
    }
  });

  test('markup text stays text', () => {
    const title = '&lt;img src=x onerror=alert(1)&gt;';
    const p = readBcfArchive(zip({ 'bcf.version': V21, [`${G1}/markup.bcf`]: markup(G1, title) }));
    expect(p.topics.get(G1)!.title).toBe('<img src=x onerror=alert(1)>');
    const again = readBcfArchive(writeBcfArchive(p));
    expect(again.topics.get(G1)!.title).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('writing', () => {
  test('folder names: odd characters, dot runs, empty guids and repeats', () => {
    expect(cleanName('a/b', 'topic')).toBe('a_b-3a8e75c1');
    expect(cleanName('', 'viewpoint')).toBe('viewpoint-811c9dc5');
    expect(cleanName('a..b', 'topic')).toMatch(/^a_b-[0-9a-f]{8}$/);
    expect(cleanName(G1, 'topic')).toBe(G1);
    const files = bcfArchiveFiles(project('2.1', [topic('a/b'), topic('a_b-3a8e75c1')]));
    expect(
      Object.keys(files)
        .filter((n) => n.endsWith('markup.bcf'))
        .sort(),
    ).toEqual(['a_b-3a8e75c1-2/markup.bcf', 'a_b-3a8e75c1/markup.bcf']);
  });

  test('viewpoint and snapshot names follow the viewpoint order and image type', () => {
    const jpegUrl = `data:image/jpeg;base64,${btoa(String.fromCharCode(...JPG))}`;
    const files = bcfArchiveFiles(
      project('2.1', [
        topic(G1, {
          viewpoints: [
            viewpoint(G2, { snapshotData: PNG }),
            viewpoint('v/2', { snapshot: jpegUrl }),
          ],
        }),
      ]),
    );
    expect(
      Object.keys(files)
        .filter((n) => n.startsWith(G1))
        .sort(),
    ).toEqual(
      [
        `${G1}/markup.bcf`,
        `${G1}/viewpoint.bcfv`,
        `${G1}/snapshot.png`,
        `${G1}/v_2-${cleanName('v/2', 'viewpoint').slice(4)}_viewpoint.bcfv`,
        `${G1}/v_2-${cleanName('v/2', 'viewpoint').slice(4)}_snapshot.jpg`,
      ].sort(),
    );
    expect(files[`${G1}/snapshot.png`]).toEqual(PNG);
  });

  test('a malformed snapshot is left out with its reference', () => {
    const warnings: string[] = [];
    const files = bcfArchiveFiles(
      project('2.1', [
        topic(G1, { viewpoints: [viewpoint(G2, { snapshot: 'data:image/png;base64,@@@' })] }),
      ]),
      { warn: (m) => warnings.push(m) },
    );
    expect(warnings).toEqual([`[BCF] Skipping malformed snapshot data URL for viewpoint ${G2}`]);
    expect(new TextDecoder().decode(files[`${G1}/markup.bcf`])).not.toContain('<Snapshot>');
    expect(Object.keys(files).some((n) => n.includes('snapshot'))).toBe(false);
  });

  const full = (more: Partial<BcfTopic> = {}, vp: Partial<BcfViewpoint> = {}) =>
    topic(G1, {
      topicType: 'Comment',
      topicStatus: 'Open',
      creationDate: '2024-01-01T00:00:00Z',
      creationAuthor: 'a@example.com',
      viewpoints: [viewpoint(G2, vp)],
      ...more,
    });

  test.each([
    ['3.0', { topicType: undefined }, {}, /TopicType.*Topic 1111/],
    ['3.0', { topicStatus: undefined }, {}, /TopicStatus.*Topic 1111/],
    ['3.0', { creationDate: undefined }, {}, /CreationDate.*Topic/],
    [
      '3.0',
      {},
      { perspectiveCamera: { ...viewpoint(G2).perspectiveCamera!, fieldOfView: 180 } },
      /FieldOfView of PerspectiveCamera/,
    ],
    [
      '3.0',
      {},
      { perspectiveCamera: { ...viewpoint(G2).perspectiveCamera!, aspectRatio: 0 } },
      /AspectRatio of PerspectiveCamera/,
    ],
    [
      '3.0',
      {},
      { orthogonalCamera: { ...viewpoint(G2).perspectiveCamera!, viewToWorldScale: 2 } },
      /exactly one camera/,
    ],
    ['2.1', { index: 2 ** 31 }, {}, /Index of Topic .* 32-bit integer/],
    [
      '2.1',
      {},
      { lines: [{ startPoint: { x: Infinity, y: 0, z: 0 }, endPoint: { x: 0, y: 0, z: 0 } }] },
      /StartPoint.X of Line is not a finite number/,
    ],
  ] as const)('version %s refuses %o %o', (version, t, vp, message) => {
    expect(() =>
      writeBcfArchive(
        project(version, [full(t as Partial<BcfTopic>, vp as Partial<BcfViewpoint>)]),
      ),
    ).toThrow(message);
  });

  test('a full 3.0 topic round-trips; the same topic also writes as 2.1', () => {
    const t = full(
      {
        labels: ['a', 'b'],
        priority: 'High',
        dueDate: '2024-02-01T00:00:00Z',
        description: 'note & <more>',
        comments: [
          {
            guid: G2,
            date: '2024-01-02T00:00:00Z',
            author: 'b@example.com',
            comment: 'c',
            viewpointGuid: G2,
          },
        ],
      },
      {
        components: {
          selection: [{ ifcGuid: '1XbKhGD91DvhOpYZbhzGTI' }],
          visibility: {
            defaultVisibility: false,
            exceptions: [{ ifcGuid: '0AQJSsoeDDvwVqSNcwjy55' }],
          },
          coloring: [{ color: 'FFFF3333', components: [{ ifcGuid: '0AQJSsoeDDvwVqSNcwjy55' }] }],
        },
        clippingPlanes: [{ location: { x: 0, y: 0, z: 3 }, direction: { x: 0, y: 0, z: -1 } }],
        snapshotData: PNG,
        snapshot: `data:image/png;base64,${btoa(String.fromCharCode(...PNG))}`,
      },
    );
    const p3 = project('3.0', [t]);
    expect(readBcfArchive(writeBcfArchive(p3))).toEqual(p3);
    const p2 = readBcfArchive(writeBcfArchive(project('2.1', [t])));
    // 2.1 has no aspect ratio; everything else carries over.
    const { aspectRatio: _drop, ...cam } = t.viewpoints[0]!.perspectiveCamera!;
    expect(p2.topics.get(G1)!.viewpoints[0]!.perspectiveCamera).toEqual(cam);
    expect(p2.topics.get(G1)!.labels).toEqual(['a', 'b']);
    expect(p2.topics.get(G1)!.comments).toEqual(t.comments);
  });

  test('kept files are written back and cannot escape the archive', () => {
    const p = project('2.1', [
      topic(G1, { files: { 'JsonElement.json': strToU8('{}'), '../evil': strToU8('x') } }),
    ]);
    p.files = { 'docs/Requirements.pdf': strToU8('%PDF'), '/abs': strToU8('x') };
    const names = Object.keys(unzipSync(writeBcfArchive(p))).sort();
    expect(names).toEqual(
      ['bcf.version', `${G1}/JsonElement.json`, `${G1}/markup.bcf`, 'docs/Requirements.pdf'].sort(),
    );
  });
});
