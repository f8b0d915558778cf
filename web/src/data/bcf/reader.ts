// Reads a BCF 2.1 or 3.0 archive. Tolerant: what can be skipped is skipped with a warning; only
// broken limits, a missing or ambiguous root and an unreadable version file fail the archive.

import { unzipSync } from 'fflate';
import { imageDataUrl, type ImageKind } from './data_url';
import { parseXmlText, type XmlDocument, type XmlElement } from './xml_reader';
import { MAX_ENTRIES, MAX_UNPACKED_BYTES, REJECTED, checkRawArchive } from './limits';
import type {
  BcfBitmap,
  BcfComment,
  BcfComponent,
  BcfComponents,
  BcfDocumentReference,
  BcfHeaderFile,
  BcfLine,
  BcfClippingPlane,
  BcfProject,
  BcfTopic,
  BcfVec,
  BcfVersion,
  BcfViewpoint,
} from './types';

export interface ReadOptions {
  warn?: (message: string) => void;
  /** False leaves out the snapshot data URLs (the bytes stay): a worker's reply carries bytes. */
  snapshots?: boolean;
}

const utf8 = new TextDecoder('utf-8');

function defaultWarn(message: string): void {
  console.warn(`[bcf] ${message}`);
}

/** Unpacks the archive within the limits; names are normalised to "/" and __MACOSX is left out. */
function unpack(bytes: Uint8Array, warn: (m: string) => void): Map<string, Uint8Array> {
  checkRawArchive(bytes);
  // First pass reads only the directory: counts and declared sizes are checked before any
  // entry is inflated.
  let entries = 0;
  let declared = 0;
  try {
    unzipSync(bytes, {
      filter(file) {
        entries++;
        if (entries > MAX_ENTRIES)
          throw new Error(`${REJECTED}${entries} entries exceeds cap ${MAX_ENTRIES}`);
        const size = file.originalSize;
        if (!Number.isFinite(size) || size < 0)
          throw new Error(`${REJECTED}entry ${file.name} declares an invalid size`);
        declared += size;
        if (declared > MAX_UNPACKED_BYTES)
          throw new Error(
            `${REJECTED}declared size ${declared} bytes exceeds cap ${MAX_UNPACKED_BYTES}`,
          );
        return false;
      },
    });
  } catch (e) {
    if (e instanceof Error && e.message.startsWith(REJECTED)) throw e;
    throw new Error(`Invalid BCF file: not a ZIP archive (${String(e)})`);
  }
  let raw: Record<string, Uint8Array>;
  try {
    raw = unzipSync(bytes, { filter: (f) => !f.name.endsWith('/') });
  } catch (e) {
    throw new Error(`Invalid BCF file: not a ZIP archive (${String(e)})`);
  }
  let spent = 0;
  const out = new Map<string, Uint8Array>();
  for (const [name, data] of Object.entries(raw)) {
    spent += data.length;
    if (spent > MAX_UNPACKED_BYTES)
      throw new Error(`${REJECTED}unpacked size exceeds cap ${MAX_UNPACKED_BYTES}`);
    const norm = name.replace(/\\/g, '/');
    if (norm.split('/').some((p) => p === '__MACOSX')) continue;
    if (out.has(norm)) {
      warn(`duplicate archive entry ${norm} dropped`);
      continue;
    }
    out.set(norm, data);
  }
  return out;
}

function parseXml(bytes: Uint8Array): XmlDocument | null {
  return parseXmlText(utf8.decode(bytes));
}

/**
 * Gives the viewpoint its snapshot data URL on first reading: building the URLs of a few hundred
 * snapshots costs more than unpacking them, and most are never shown. Setting it replaces it.
 */
export function lazySnapshot(vp: BcfViewpoint, data: Uint8Array, kind: ImageKind): void {
  let url: string | undefined;
  Object.defineProperty(vp, 'snapshot', {
    enumerable: true,
    configurable: true,
    get: () => (url ??= imageDataUrl(data, kind)),
    set: (value: string | undefined) => {
      Object.defineProperty(vp, 'snapshot', {
        value,
        writable: true,
        enumerable: true,
        configurable: true,
      });
    },
  });
}

function kids(el: XmlElement | null | undefined, name: string): XmlElement[] {
  if (!el) return [];
  const out: XmlElement[] = [];
  for (const c of el.children) if (c.localName === name) out.push(c);
  return out;
}

function kid(el: XmlElement | null | undefined, name: string): XmlElement | undefined {
  return kids(el, name)[0];
}

function text(el: XmlElement | null | undefined, name: string): string | undefined {
  const k = kid(el, name);
  return k ? (k.textContent ?? '') : undefined;
}

function trimmed(el: XmlElement | null | undefined, name: string): string | undefined {
  const t = text(el, name)?.trim();
  return t === undefined || t === '' ? undefined : t;
}

function attr(el: XmlElement | null | undefined, name: string): string | undefined {
  const v = el?.getAttribute(name);
  return v === null || v === undefined ? undefined : v;
}

/** An attribute whose name differs in case between the versions (isExternal / IsExternal). */
function boolAttr(el: XmlElement | null | undefined, ...names: string[]): boolean | undefined {
  for (const n of names) {
    const v = attr(el, n)?.trim().toLowerCase();
    if (v === 'true' || v === '1') return true;
    if (v === 'false' || v === '0') return false;
  }
  return undefined;
}

function num(el: XmlElement | null | undefined, name: string): number | undefined {
  const t = trimmed(el, name);
  if (t === undefined) return undefined;
  const n = Number(t);
  return Number.isFinite(n) ? n : Number.NaN;
}

function vec(el: XmlElement | null | undefined): BcfVec | undefined {
  if (!el) return undefined;
  const x = num(el, 'X');
  const y = num(el, 'Y');
  const z = num(el, 'Z');
  if (![x, y, z].every((v) => v !== undefined && Number.isFinite(v))) return undefined;
  return { x: x!, y: y!, z: z! };
}

function components(el: XmlElement | undefined): BcfComponent[] {
  return kids(el, 'Component').map((c) => {
    const comp: BcfComponent = {};
    const g = attr(c, 'IfcGuid');
    if (g !== undefined) comp.ifcGuid = g;
    const os = text(c, 'OriginatingSystem');
    if (os !== undefined) comp.originatingSystem = os;
    const tool = text(c, 'AuthoringToolId');
    if (tool !== undefined) comp.authoringToolId = tool;
    return comp;
  });
}

function readComponents(root: XmlElement): BcfComponents | undefined {
  const el = kid(root, 'Components');
  if (!el) return undefined;
  const out: BcfComponents = {};
  const sel = kid(el, 'Selection');
  const selection = components(sel);
  if (selection.length) out.selection = selection;
  const vis = kid(el, 'Visibility');
  if (vis) {
    const dv = boolAttr(vis, 'DefaultVisibility');
    const v: NonNullable<BcfComponents['visibility']> = {
      // An absent default means hidden in both versions.
      defaultVisibility: dv ?? false,
    };
    const ex = kid(vis, 'Exceptions');
    const exceptions = components(ex);
    if (exceptions.length) v.exceptions = exceptions;
    const hints = kid(vis, 'ViewSetupHints') ?? kid(el, 'ViewSetupHints');
    if (hints)
      v.viewSetupHints = {
        spacesVisible: boolAttr(hints, 'SpacesVisible'),
        spaceBoundariesVisible: boolAttr(hints, 'SpaceBoundariesVisible'),
        openingsVisible: boolAttr(hints, 'OpeningsVisible'),
      };
    out.visibility = v;
  }
  const col = kid(el, 'Coloring');
  if (col && kids(col, 'Color').length) {
    out.coloring = kids(col, 'Color').map((c) => ({
      color: attr(c, 'Color') ?? '',
      // 3.0 wraps the components in <Components>; 2.1 lists them directly.
      components: components(kid(c, 'Components') ?? c),
    }));
  }
  return out;
}

function camera(el: XmlElement | undefined, extra: 'FieldOfView' | 'ViewToWorldScale') {
  if (!el) return undefined;
  const p = vec(kid(el, 'CameraViewPoint'));
  const d = vec(kid(el, 'CameraDirection'));
  const u = vec(kid(el, 'CameraUpVector'));
  const x = num(el, extra);
  if (!p || !d || !u || x === undefined || !Number.isFinite(x)) return undefined;
  const ar = num(el, 'AspectRatio');
  const base = { cameraViewPoint: p, cameraDirection: d, cameraUpVector: u, value: x };
  return ar !== undefined && Number.isFinite(ar) && ar > 0 ? { ...base, aspectRatio: ar } : base;
}

function readBitmap(el: XmlElement, formatName: string): BcfBitmap | undefined {
  const fmt = trimmed(el, formatName)?.toUpperCase();
  const reference = trimmed(el, 'Reference');
  const location = vec(kid(el, 'Location'));
  const normal = vec(kid(el, 'Normal'));
  const up = vec(kid(el, 'Up'));
  const height = num(el, 'Height');
  if (!reference || !location || !normal || !up || height === undefined || !Number.isFinite(height))
    return undefined;
  const format = fmt === 'JPG' || fmt === 'JPEG' ? 'JPG' : 'PNG';
  return { format, reference, location, normal, up, height };
}

function readViewpoint(doc: XmlDocument): BcfViewpoint | null {
  const root = doc.documentElement;
  if (!root || root.localName !== 'VisualizationInfo') return null;
  const vp: BcfViewpoint = { guid: attr(root, 'Guid')?.trim() || crypto.randomUUID() };
  const comps = readComponents(root);
  if (comps) vp.components = comps;
  const pc = camera(kid(root, 'PerspectiveCamera'), 'FieldOfView');
  if (pc) {
    const { value, ...rest } = pc;
    vp.perspectiveCamera = { ...rest, fieldOfView: value };
  }
  const oc = camera(kid(root, 'OrthogonalCamera'), 'ViewToWorldScale');
  if (oc) {
    const { value, ...rest } = oc;
    vp.orthogonalCamera = { ...rest, viewToWorldScale: value };
  }
  const linesEl = kid(root, 'Lines');
  if (linesEl) {
    const lines: BcfLine[] = [];
    for (const l of kids(linesEl, 'Line')) {
      const s = vec(kid(l, 'StartPoint'));
      const e = vec(kid(l, 'EndPoint'));
      if (s && e) lines.push({ startPoint: s, endPoint: e });
    }
    if (lines.length) vp.lines = lines;
  }
  const clipEl = kid(root, 'ClippingPlanes');
  if (clipEl) {
    const planes: BcfClippingPlane[] = [];
    for (const c of kids(clipEl, 'ClippingPlane')) {
      const location = vec(kid(c, 'Location'));
      const direction = vec(kid(c, 'Direction'));
      if (location && direction) planes.push({ location, direction });
    }
    if (planes.length) vp.clippingPlanes = planes;
  }
  const bitmaps: BcfBitmap[] = [];
  // 3.0: <Bitmaps><Bitmap><Format>; 2.1: repeated <Bitmap> holding a <Bitmap> format element.
  for (const b of kids(kid(root, 'Bitmaps'), 'Bitmap')) {
    const bm = readBitmap(b, 'Format');
    if (bm) bitmaps.push(bm);
  }
  for (const b of kids(root, 'Bitmap')) {
    const bm = readBitmap(b, kid(b, 'Format') ? 'Format' : 'Bitmap');
    if (bm) bitmaps.push(bm);
  }
  if (bitmaps.length) vp.bitmaps = bitmaps;
  return vp;
}

function readTopic(doc: XmlDocument, folder: string, warn: (m: string) => void) {
  const markup = doc.documentElement;
  const topicEl = kid(markup, 'Topic');
  const guid = attr(topicEl, 'Guid')?.trim();
  if (!topicEl || !guid) {
    warn(`topic folder ${folder} has no topic guid; skipped`);
    return null;
  }
  const t: BcfTopic = {
    guid,
    title: text(topicEl, 'Title') ?? 'Untitled',
    comments: [],
    viewpoints: [],
  };
  const set = <K extends keyof BcfTopic>(k: K, v: BcfTopic[K] | undefined) => {
    if (v !== undefined) t[k] = v;
  };
  set('topicType', attr(topicEl, 'TopicType'));
  set('topicStatus', attr(topicEl, 'TopicStatus'));
  set('description', text(topicEl, 'Description'));
  set('priority', text(topicEl, 'Priority'));
  const index = num(topicEl, 'Index');
  if (index !== undefined && Number.isInteger(index)) t.index = index;
  for (const k of [
    'CreationDate',
    'CreationAuthor',
    'ModifiedDate',
    'ModifiedAuthor',
    'DueDate',
    'AssignedTo',
    'Stage',
  ] as const) {
    const key = (k[0]!.toLowerCase() + k.slice(1)) as
      | 'creationDate'
      | 'creationAuthor'
      | 'modifiedDate'
      | 'modifiedAuthor'
      | 'dueDate'
      | 'assignedTo'
      | 'stage';
    set(key, text(topicEl, k));
  }
  // 2.1 repeats <Labels>; 3.0 wraps <Label> items.
  const labelEls = kids(topicEl, 'Labels');
  const labels: string[] = [];
  for (const l of labelEls) {
    const items = kids(l, 'Label');
    if (items.length) for (const i of items) labels.push(i.textContent ?? '');
    else if ((l.textContent ?? '').trim() !== '') labels.push(l.textContent ?? '');
  }
  if (labels.length) t.labels = labels;
  const links = [
    ...kids(topicEl, 'ReferenceLink'),
    ...kids(kid(topicEl, 'ReferenceLinks'), 'ReferenceLink'),
  ].map((e) => e.textContent ?? '');
  if (links.length) t.referenceLinks = links;
  const snip = kid(topicEl, 'BimSnippet');
  if (snip) {
    t.bimSnippet = {
      snippetType: attr(snip, 'SnippetType') ?? '',
      isExternal: boolAttr(snip, 'isExternal', 'IsExternal') ?? false,
      reference: text(snip, 'Reference') ?? '',
    };
    const schema = text(snip, 'ReferenceSchema');
    if (schema !== undefined) t.bimSnippet.referenceSchema = schema;
  }
  const docRefs = [
    ...kids(topicEl, 'DocumentReference'),
    ...kids(kid(topicEl, 'DocumentReferences'), 'DocumentReference'),
  ].map((d) => {
    const r: BcfDocumentReference = {};
    const g = attr(d, 'Guid');
    if (g !== undefined) r.guid = g;
    const ext = boolAttr(d, 'isExternal', 'IsExternal');
    if (ext !== undefined) r.isExternal = ext;
    const rd = text(d, 'ReferencedDocument');
    if (rd !== undefined) r.referencedDocument = rd;
    const dg = trimmed(d, 'DocumentGuid');
    if (dg !== undefined) r.documentGuid = dg;
    const url = text(d, 'Url');
    if (url !== undefined) r.url = url;
    const desc = text(d, 'Description');
    if (desc !== undefined) r.description = desc;
    return r;
  });
  if (docRefs.length) t.documentReferences = docRefs;
  const related = [
    ...kids(topicEl, 'RelatedTopic'),
    ...kids(kid(topicEl, 'RelatedTopics'), 'RelatedTopic'),
  ]
    .map((r) => attr(r, 'Guid')?.trim())
    .filter((g): g is string => !!g);
  if (related.length) t.relatedTopics = related;
  const header = kid(markup, 'Header');
  if (header) {
    const files = [...kids(header, 'File'), ...kids(kid(header, 'Files'), 'File')].map((f) => {
      const h: BcfHeaderFile = {};
      const p = attr(f, 'IfcProject');
      if (p !== undefined) h.ifcProject = p;
      const s = attr(f, 'IfcSpatialStructureElement');
      if (s !== undefined) h.ifcSpatialStructureElement = s;
      const ext = boolAttr(f, 'isExternal', 'IsExternal');
      if (ext !== undefined) h.isExternal = ext;
      const fn = text(f, 'Filename');
      if (fn !== undefined) h.filename = fn;
      const d = trimmed(f, 'Date');
      if (d !== undefined) h.date = d;
      const r = text(f, 'Reference');
      if (r !== undefined) h.reference = r;
      return h;
    });
    if (files.length) t.header = files;
  }
  // 2.1 puts comments beside the topic, 3.0 inside it.
  for (const c of [...kids(markup, 'Comment'), ...kids(kid(topicEl, 'Comments'), 'Comment')]) {
    const cm: BcfComment = {
      guid: attr(c, 'Guid')?.trim() || crypto.randomUUID(),
      comment: text(c, 'Comment') ?? '',
    };
    const d = trimmed(c, 'Date');
    if (d !== undefined) cm.date = d;
    const a = text(c, 'Author');
    if (a !== undefined) cm.author = a;
    const vg = attr(kid(c, 'Viewpoint'), 'Guid')?.trim();
    if (vg) cm.viewpointGuid = vg;
    const md = trimmed(c, 'ModifiedDate');
    if (md !== undefined) cm.modifiedDate = md;
    const ma = text(c, 'ModifiedAuthor');
    if (ma !== undefined) cm.modifiedAuthor = ma;
    t.comments.push(cm);
  }
  const listed = [
    ...kids(markup, 'Viewpoints'),
    ...kids(kid(topicEl, 'Viewpoints'), 'ViewPoint'),
  ].map((v) => ({
    guid: attr(v, 'Guid')?.trim(),
    viewpoint: trimmed(v, 'Viewpoint'),
    snapshot: trimmed(v, 'Snapshot'),
  }));
  return { topic: t, listed };
}

function snapshotCandidates(bcfv: string): string[] {
  const base = bcfv.replace(/\.bcfv$/i, '');
  const stems = [
    base.replace('Viewpoint_', 'Snapshot_'),
    base.replace(/_viewpoint$/, '_snapshot'),
    base,
  ];
  return [
    ...stems.map((s) => `${s}.png`),
    'snapshot.png',
    ...stems.map((s) => `${s}.jpg`),
    'snapshot.jpg',
  ];
}

export function readBcfArchive(bytes: Uint8Array, options: ReadOptions = {}): BcfProject {
  const warn = options.warn ?? defaultWarn;
  const snapshots = options.snapshots ?? true;
  const files = unpack(bytes, warn);
  const lower = new Map<string, string>();
  for (const name of files.keys())
    if (!lower.has(name.toLowerCase())) lower.set(name.toLowerCase(), name);
  const lookup = (name: string): string | undefined =>
    files.has(name) ? name : lower.get(name.toLowerCase());

  let root: string;
  const top = lookup('bcf.version');
  if (top !== undefined && !top.includes('/')) root = '';
  else {
    const nested = [...files.keys()].filter((n) => n.toLowerCase().endsWith('/bcf.version'));
    if (nested.length === 0) throw new Error('Invalid BCF file: missing bcf.version');
    if (nested.length > 1) throw new Error('Invalid BCF file: ambiguous bcf.version files');
    root = nested[0]!.slice(0, -'bcf.version'.length);
  }
  const consumed = new Set<string>();
  const versionName = lookup(`${root}bcf.version`)!;
  consumed.add(versionName);
  const versionDoc = parseXml(files.get(versionName)!);
  const versionId = versionDoc?.documentElement?.getAttribute('VersionId')?.trim();
  if (!versionId) throw new Error('Invalid BCF version file: could not parse VersionId');
  let version: BcfVersion = '2.1';
  if (versionId === '3.0') version = '3.0';
  else if (versionId !== '2.1') warn(`Unsupported BCF version: ${versionId}, treating as 2.1`);

  const project: BcfProject = { version, topics: new Map() };
  const projName = lookup(`${root}project.bcfp`);
  if (projName !== undefined) {
    const doc = parseXml(files.get(projName)!);
    if (doc) {
      consumed.add(projName);
      const p = kid(doc.documentElement, 'Project');
      const id = attr(p, 'ProjectId');
      if (id !== undefined) project.projectId = id;
      const name = text(p, 'Name');
      if (name !== undefined) project.name = name;
      const ext = text(doc.documentElement, 'ExtensionSchema');
      if (ext !== undefined) project.extensionSchema = ext;
    } else warn('project.bcfp could not be parsed; kept as a file');
  }

  // Topic folders in archive order; the first markup of a folder wins.
  const folders = new Map<string, string>();
  for (const name of files.keys()) {
    if (!name.startsWith(root) || !name.toLowerCase().endsWith('markup.bcf')) continue;
    const rel = name.slice(root.length);
    const slash = rel.lastIndexOf('/');
    if (slash < 0 || rel.slice(slash + 1).toLowerCase() !== 'markup.bcf') continue;
    const folder = rel.slice(0, slash);
    if (!folders.has(folder)) folders.set(folder, name);
  }

  // Viewpoint files by their folder ("a/b/"), in archive order.
  const bcfvsIn = new Map<string, string[]>();
  for (const name of files.keys()) {
    if (!/\.bcfv$/i.test(name)) continue;
    const dir = name.slice(0, name.lastIndexOf('/') + 1);
    const list = bcfvsIn.get(dir);
    if (list) list.push(name);
    else bcfvsIn.set(dir, [name]);
  }

  const topicFolders = new Map<string, BcfTopic>();
  for (const [folder, markupName] of folders) {
    const doc = parseXml(files.get(markupName)!);
    if (!doc) {
      warn(`topic folder ${folder}: markup.bcf could not be parsed; skipped`);
      continue;
    }
    const read = readTopic(doc, folder, warn);
    if (!read) continue;
    const { topic, listed } = read;
    if (project.topics.has(topic.guid)) {
      warn(`duplicate topic ${topic.guid} in ${folder}; the first one is kept`);
      continue;
    }
    consumed.add(markupName);
    const prefix = `${root}${folder}/`;
    const inFolder = (n: string) => lookup(prefix + n);
    const bcfvs = bcfvsIn.get(prefix) ?? [];
    // Listed viewpoints first, in the markup's order, then the remaining files.
    const ordered = new Set<string>();
    for (const l of listed) {
      const n = l.viewpoint ? inFolder(l.viewpoint) : undefined;
      if (n && bcfvs.includes(n)) ordered.add(n);
    }
    for (const n of bcfvs) ordered.add(n);
    for (const name of ordered) {
      const doc2 = parseXml(files.get(name)!);
      const vp = doc2 ? readViewpoint(doc2) : null;
      if (!vp) {
        warn(`viewpoint ${name} could not be parsed; skipped`);
        continue;
      }
      consumed.add(name);
      const file = name.slice(prefix.length);
      const entry = listed.find((l) => l.viewpoint && inFolder(l.viewpoint) === name);
      if (!attr(doc2!.documentElement, 'Guid') && entry?.guid) vp.guid = entry.guid;
      const snapName =
        (entry?.snapshot ? inFolder(entry.snapshot) : undefined) ??
        snapshotCandidates(file)
          .map(inFolder)
          .find((n) => n !== undefined);
      if (snapName) {
        const data = files.get(snapName)!;
        consumed.add(snapName);
        vp.snapshotData = data;
        if (snapshots) lazySnapshot(vp, data, /\.jpe?g$/i.test(snapName) ? 'jpeg' : 'png');
      }
      topic.viewpoints.push(vp);
    }
    if (topic.viewpoints.length === 0) {
      const snap = inFolder('snapshot.png') ?? inFolder('snapshot.jpg');
      if (snap) {
        const data = files.get(snap)!;
        consumed.add(snap);
        const vp: BcfViewpoint = { guid: folder, snapshotData: data };
        if (snapshots) lazySnapshot(vp, data, snap.toLowerCase().endsWith('.png') ? 'png' : 'jpeg');
        topic.viewpoints.push(vp);
      }
    }
    project.topics.set(topic.guid, topic);
    topicFolders.set(prefix, topic);
  }

  // Everything else survives as bytes: topic-folder files with their topic, the rest by path.
  for (const [name, data] of files) {
    if (consumed.has(name) || !name.startsWith(root)) continue;
    const rel = name.slice(root.length);
    if (rel.split('/').some((p) => p === '..' || p === '')) continue;
    const slash = rel.lastIndexOf('/');
    const topic = slash >= 0 ? topicFolders.get(`${root}${rel.slice(0, slash)}/`) : undefined;
    if (topic) (topic.files ??= {})[rel.slice(slash + 1)] = data;
    else (project.files ??= {})[rel] = data;
  }
  return project;
}
