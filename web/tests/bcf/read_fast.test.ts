// The parts that keep big archives cheap to read: the XML reader, the signature count, the lazy
// snapshot URLs and the read off the page's thread.
import { strToU8, zipSync } from 'fflate';
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  imageDataUrl,
  readBcfArchive,
  readBcfArchiveAsync,
  writeBcfArchive,
} from '../../src/data/bcf';
import { countZipRecords } from '../../src/data/bcf/limits';
import {
  replyTransfers,
  workerReply,
  writeBcfArchiveAsync,
  type ArchiveRequest,
} from '../../src/data/bcf/off_thread';
import { parseXmlText, type XmlElement } from '../../src/data/bcf/xml_reader';

/** The element tree as nested arrays: [name, attributes, text, children]. */
function shape(el: XmlElement): unknown {
  return [el.localName, el.textContent, el.children.map(shape)];
}

describe('xml reader', () => {
  test.each([
    ['<a/>', ['a', '', []]],
    ['<?xml version="1.0" encoding="UTF-8"?>\n<a>x</a>\n', ['a', 'x', []]],
    ['\ufeff<a>bom</a>', ['a', 'bom', []]],
    ['<!-- c --><a><!-- in -->x<?pi y?>y</a><!-- after -->', ['a', 'xy', []]],
    ['<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x1F600;</a>', ['a', '<>&"\'AB😀', []]],
    ['<a><![CDATA[<b>&amp;</b>]]></a>', ['a', '<b>&amp;</b>', []]],
    ['<a>1\r\n2\r3</a>', ['a', '1\n2\n3', []]],
    [
      '<bcf:A xmlns:bcf="u"><bcf:B>t</bcf:B><C/></bcf:A>',
      [
        'A',
        't',
        [
          ['B', 't', []],
          ['C', '', []],
        ],
      ],
    ],
    ['<!DOCTYPE a [<!ELEMENT a ANY>]><a>d</a>', ['a', 'd', []]],
    ['<a >x<b\n/>y</a >', ['a', 'xy', [['b', '', []]]]],
  ])('%j reads', (text, want) => {
    const doc = parseXmlText(text);
    expect(doc && shape(doc.documentElement)).toEqual(want);
  });

  test('attributes: quotes of both kinds, references decoded, literal line ends as spaces', () => {
    const doc = parseXmlText(`<a x="1 &amp; 2" y='say "hi"' z="l1\nl2&#10;l3" ns:w="v"/>`);
    const a = doc!.documentElement;
    expect(a.getAttribute('x')).toBe('1 & 2');
    expect(a.getAttribute('y')).toBe('say "hi"');
    expect(a.getAttribute('z')).toBe('l1 l2\nl3');
    expect(a.getAttribute('ns:w')).toBe('v');
    expect(a.getAttribute('missing')).toBeNull();
  });

  test.each([
    ['', 'empty'],
    ['text only', 'no element'],
    ['<a><b></a></b>', 'crossed ends'],
    ['<a>', 'unclosed'],
    ['<a></a><b/>', 'two roots'],
    ['<a/>trailing', 'text after the root'],
    ['<a x="1" x="2"/>', 'repeated attribute'],
    ['<a x="<"/>', '"<" in a value'],
    ['<a x=1/>', 'unquoted value'],
    ['<a x="1"y="2"/>', 'no space between attributes'],
    ['<a>&nbsp;</a>', 'undeclared entity'],
    ['<a>&amp</a>', 'unterminated reference'],
    ['<a>&#0;</a>', 'character zero'],
    ['<a>&#xD800;</a>', 'lone surrogate'],
    ['<!DOCTYPE a [<!ENTITY e "boom">]><a>&e;</a>', 'declared entity, not expanded'],
    ['<a><![CDATA[x</a>', 'unterminated CDATA'],
    ['<a>x]]>y</a>', '"]]>" in text'],
    ['<a><!ELEMENT b ANY></a>', 'declaration inside'],
    [
      '<a>' + '<b>'.repeat(200_000) + '</b>'.repeat(200_000) + '</a>',
      'nesting deeper than the stack',
    ],
  ])('%j is not XML (%s)', (text) => {
    expect(parseXmlText(text)).toBeNull();
  });
});

describe('zip signature count', () => {
  const sig = (a: number, b: number) => [0x50, 0x4b, a, b];
  test.each([
    { name: 'none', bytes: [1, 2, 3, 4, 5], want: 0 },
    { name: 'a local header at the start', bytes: [...sig(3, 4), 9, 9], want: 1 },
    { name: 'one at the very end', bytes: [9, 0x50, ...sig(1, 2)], want: 1 },
    { name: 'cut one byte short', bytes: [9, 0x50, 0x4b, 1], want: 0 },
    { name: '"P" runs before a signature', bytes: [0x50, 0x50, ...sig(3, 4), 0x50], want: 1 },
    {
      name: 'the larger of the two counts',
      bytes: [...sig(3, 4), ...sig(3, 4), ...sig(1, 2)],
      want: 2,
    },
    {
      name: 'other PK records do not count',
      bytes: [...sig(5, 6), ...sig(7, 8), ...sig(3, 5)],
      want: 0,
    },
  ])('$name', ({ bytes, want }) => {
    expect(countZipRecords(Uint8Array.from(bytes))).toBe(want);
  });
});

const V21 = '<?xml version="1.0"?><Version VersionId="2.1"/>';
const G1 = '11111111-1111-4111-8111-111111111111';
const G2 = '22222222-2222-4222-8222-222222222222';
const JPG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]);
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 4, 5]);
const visinfo = (g: string) =>
  `<VisualizationInfo Guid="${g}"><PerspectiveCamera><CameraViewPoint><X>1</X><Y>2</Y><Z>3</Z></CameraViewPoint><CameraDirection><X>0</X><Y>1</Y><Z>0</Z></CameraDirection><CameraUpVector><X>0</X><Y>0</Y><Z>1</Z></CameraUpVector><FieldOfView>60</FieldOfView></PerspectiveCamera></VisualizationInfo>`;

function archive(): Uint8Array {
  return zipSync(
    {
      'bcf.version': strToU8(V21),
      [`${G1}/markup.bcf`]: strToU8(
        `<Markup><Topic Guid="${G1}"><Title>A</Title></Topic></Markup>`,
      ),
      [`${G1}/viewpoint.bcfv`]: strToU8(visinfo(G1)),
      [`${G1}/snapshot.jpg`]: JPG,
      [`${G2}/markup.bcf`]: strToU8(
        `<Markup><Topic Guid="${G2}"><Title>B</Title></Topic></Markup>`,
      ),
      [`${G2}/snapshot.png`]: PNG,
      [`${G2}/notes.txt`]: strToU8('kept'),
      'odd/markup.bcf': strToU8('<Markup><Topic'),
    },
    { level: 0 },
  );
}

describe('snapshot data URLs', () => {
  test('are built on first reading, equal to the eager ones, and can be replaced', () => {
    const project = readBcfArchive(archive(), { warn: () => {} });
    const vp = project.topics.get(G1)!.viewpoints[0]!;
    expect(vp.snapshotData).toEqual(JPG);
    expect(vp.snapshot).toBe(imageDataUrl(JPG, 'jpeg'));
    // A JSON copy and a spread carry it like any other field.
    expect(JSON.parse(JSON.stringify(vp)).snapshot).toBe(vp.snapshot);
    expect({ ...vp }.snapshot).toBe(vp.snapshot);
    vp.snapshot = 'data:image/png;base64,AA==';
    expect(vp.snapshot).toBe('data:image/png;base64,AA==');
    const folderOnly = project.topics.get(G2)!.viewpoints[0]!;
    expect(folderOnly.snapshot).toBe(imageDataUrl(PNG));
  });

  test('can be left out; the bytes stay', () => {
    const project = readBcfArchive(archive(), { warn: () => {}, snapshots: false });
    const vp = project.topics.get(G1)!.viewpoints[0]!;
    expect('snapshot' in vp).toBe(false);
    expect(vp.snapshotData).toEqual(JPG);
  });
});

describe('reading off the page thread', () => {
  // Copies' arrays and maps come from another realm here: compare what they hold.
  const plain = (p: unknown) =>
    JSON.stringify(p, (_k, v: unknown) =>
      v instanceof Map ? [...v] : ArrayBuffer.isView(v) ? [...(v as Uint8Array)] : v,
    );

  afterEach(() => vi.unstubAllGlobals());

  /** A worker that answers what the worker script would, after a copy as postMessage makes. */
  function fakeWorker(answer: (request: ArchiveRequest) => unknown, fail = false) {
    const sent: ArchiveRequest[] = [];
    class FakeWorker {
      onmessage: ((e: { data: unknown }) => void) | null = null;
      onerror: ((e: { message: string; preventDefault(): void }) => void) | null = null;
      onmessageerror: (() => void) | null = null;
      terminated = false;
      postMessage(data: ArchiveRequest) {
        // What the worker gets is a copy taken now, as posting makes one.
        const request = structuredClone(data);
        sent.push(request);
        setTimeout(() => {
          if (fail) this.onerror?.({ message: 'no workers here', preventDefault() {} });
          else this.onmessage?.({ data: structuredClone(answer(request)) });
        }, 0);
      }
      terminate() {
        this.terminated = true;
      }
    }
    vi.stubGlobal('Worker', FakeWorker);
    return sent;
  }

  test('the worker gets a copy; its project and warnings come back as the page would read them', async () => {
    const sent = fakeWorker(workerReply);
    const bytes = archive();
    const warnings: string[] = [];
    const project = await readBcfArchiveAsync(bytes, { warn: (m) => warnings.push(m) });
    expect(sent).toHaveLength(1);
    const request = sent[0] as { kind: 'read'; bytes: Uint8Array };
    expect(request.kind).toBe('read');
    expect(request.bytes).not.toBe(bytes);
    expect([...request.bytes]).toEqual([...bytes]);
    const local: string[] = [];
    const same = readBcfArchive(bytes, { warn: (m) => local.push(m) });
    expect(plain(project)).toBe(plain(same));
    expect(plain(project)).toContain(`"title":"B"`);
    expect(warnings).toEqual(local);
    expect(warnings.some((w) => w.includes('odd'))).toBe(true);
  });

  test.each([
    {
      name: 'not a ZIP',
      bytes: strToU8('not a zip'),
      error: 'Invalid BCF file: not a ZIP archive',
    },
    {
      name: 'no version file',
      bytes: zipSync({ 'a/markup.bcf': strToU8('<Markup/>') }),
      error: 'Invalid BCF file: missing bcf.version',
    },
  ])('a worker error reads as the page error: $name', async ({ bytes, error }) => {
    fakeWorker(workerReply);
    await expect(readBcfArchiveAsync(bytes)).rejects.toThrow(error);
  });

  test('a worker that cannot run leaves the read to the page', async () => {
    fakeWorker(() => ({ ok: false, error: 'unreachable', warnings: [] }), true);
    const project = await readBcfArchiveAsync(archive(), { warn: () => {} });
    expect([...project.topics.keys()]).toEqual([G1, G2]);
  });

  test('a write goes over with snapshot bytes, not URLs, and leaves the caller its project', async () => {
    const sent = fakeWorker(workerReply);
    const project = readBcfArchive(archive(), { warn: () => {} });
    const own = project.topics.get(G1)!.viewpoints[0]!;
    own.snapshot = imageDataUrl(PNG);
    delete own.snapshotData;
    const before = plain(project);
    const warnings: string[] = [];
    const bytes = await writeBcfArchiveAsync(project, { warn: (m) => warnings.push(m) });
    expect(plain(project)).toBe(before);
    const request = sent[0] as { kind: 'write'; project: typeof project };
    expect(request.kind).toBe('write');
    for (const topic of request.project.topics.values())
      for (const vp of topic.viewpoints) {
        expect(vp.snapshot).toBeUndefined();
        expect(ArrayBuffer.isView(vp.snapshotData)).toBe(true);
      }
    const back = readBcfArchive(bytes, { warn: () => {} });
    expect(back.topics.get(G1)!.viewpoints[0]!.snapshotData).toEqual(PNG);
    expect(plain(back)).toBe(plain(readBcfArchive(writeBcfArchive(project), { warn: () => {} })));
    expect(warnings).toEqual([]);
  });

  test('a write keeps the warnings and the errors of the page', async () => {
    fakeWorker(workerReply);
    const project = readBcfArchive(archive(), { warn: () => {} });
    const vp = project.topics.get(G1)!.viewpoints[0]!;
    delete vp.snapshotData;
    vp.snapshot = 'data:image/png;base64,@@';
    const warnings: string[] = [];
    await writeBcfArchiveAsync(project, { warn: (m) => warnings.push(m) });
    expect(warnings).toEqual([`[BCF] Skipping malformed snapshot data URL for viewpoint ${G1}`]);
    await expect(writeBcfArchiveAsync({ ...project, version: '3.0' })).rejects.toThrow('TopicType');
  });

  test('every byte array of the reply moves once', () => {
    const project = readBcfArchive(archive(), { warn: () => {} });
    const buffers = replyTransfers(project);
    expect(new Set(buffers).size).toBe(buffers.length);
    const t1 = project.topics.get(G1)!;
    const t2 = project.topics.get(G2)!;
    for (const b of [
      t1.viewpoints[0]!.snapshotData!,
      t2.viewpoints[0]!.snapshotData!,
      t2.files!['notes.txt']!,
    ])
      expect(buffers).toContain(b.buffer);
  });
});
