// Writes a BCF project as a 2.1 or 3.0 archive whose XML follows that version's schemas.

import { zipSync } from 'fflate';
import { decodeDataUrl, imageKind } from './data_url';
import { NameSet, cleanName } from './folder_names';
import { XmlWriter } from './xml_writer';
import type {
  BcfComponent,
  BcfProject,
  BcfTopic,
  BcfVec,
  BcfVersion,
  BcfViewpoint,
  BcfCameraBase,
} from './types';

export interface WriteOptions {
  warn?: (message: string) => void;
}

const enc = new TextEncoder();

function real(value: number, field: string, element: string): number {
  if (!Number.isFinite(value))
    throw new Error(`BCF write failed: ${field} of ${element} is not a finite number`);
  return value;
}

function int32(value: number, field: string, element: string): number {
  if (!Number.isInteger(value) || value < -2147483648 || value > 2147483647)
    throw new Error(`BCF write failed: ${field} of ${element} is not a 32-bit integer`);
  return value;
}

function need(ok: boolean, what: string): void {
  if (!ok) throw new Error(`BCF 3.0 write failed: ${what}`);
}

function point(w: XmlWriter, name: string, v: BcfVec, element: string): void {
  w.open(name);
  w.leaf('X', real(v.x, `${name}.X`, element));
  w.leaf('Y', real(v.y, `${name}.Y`, element));
  w.leaf('Z', real(v.z, `${name}.Z`, element));
  w.close();
}

function writeComponent(w: XmlWriter, c: BcfComponent): void {
  if (c.originatingSystem === undefined && c.authoringToolId === undefined) {
    w.empty('Component', { IfcGuid: c.ifcGuid });
    return;
  }
  w.open('Component', { IfcGuid: c.ifcGuid });
  w.leaf('OriginatingSystem', c.originatingSystem);
  w.leaf('AuthoringToolId', c.authoringToolId);
  w.close();
}

function writeComponents(w: XmlWriter, vp: BcfViewpoint, v3: boolean): void {
  const c = vp.components;
  if (!c) return;
  w.open('Components');
  const hints = c.visibility?.viewSetupHints;
  const hintAttrs = hints && {
    SpacesVisible: hints.spacesVisible,
    SpaceBoundariesVisible: hints.spaceBoundariesVisible,
    OpeningsVisible: hints.openingsVisible,
  };
  if (!v3 && hintAttrs) w.empty('ViewSetupHints', hintAttrs);
  if (c.selection && c.selection.length) {
    w.open('Selection');
    for (const s of c.selection) writeComponent(w, s);
    w.close();
  }
  // 2.1 requires a visibility element whenever there are components.
  const vis = c.visibility ?? (v3 ? undefined : { defaultVisibility: true });
  if (vis) {
    w.open('Visibility', { DefaultVisibility: vis.defaultVisibility });
    if (v3 && hintAttrs) w.empty('ViewSetupHints', hintAttrs);
    if (vis.exceptions && vis.exceptions.length) {
      w.open('Exceptions');
      for (const e of vis.exceptions) writeComponent(w, e);
      w.close();
    }
    w.close();
  }
  const coloring = (c.coloring ?? []).filter((g) => g.components.length);
  if (coloring.length) {
    w.open('Coloring');
    for (const g of coloring) {
      if (!/^[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$/.test(g.color))
        throw new Error(`BCF write failed: Color "${g.color}" of Coloring is not RGB or ARGB hex`);
      w.open('Color', { Color: v3 ? g.color : g.color.toUpperCase() });
      if (v3) w.open('Components');
      for (const comp of g.components) writeComponent(w, comp);
      if (v3) w.close();
      w.close();
    }
    w.close();
  }
  w.close();
}

function writeCamera(
  w: XmlWriter,
  name: 'PerspectiveCamera' | 'OrthogonalCamera',
  cam: BcfCameraBase,
  extraName: string,
  extra: number,
  v3: boolean,
): void {
  w.open(name);
  point(w, 'CameraViewPoint', cam.cameraViewPoint, name);
  point(w, 'CameraDirection', cam.cameraDirection, name);
  point(w, 'CameraUpVector', cam.cameraUpVector, name);
  w.leaf(extraName, real(extra, extraName, name));
  if (v3) {
    const ar = cam.aspectRatio;
    need(
      ar !== undefined && Number.isFinite(ar) && ar > 0,
      `AspectRatio of ${name} must be positive`,
    );
    w.leaf('AspectRatio', ar);
  }
  w.close();
}

function visinfo(vp: BcfViewpoint, v3: boolean): string {
  const w = new XmlWriter();
  w.open('VisualizationInfo', { Guid: vp.guid });
  writeComponents(w, vp, v3);
  if (v3)
    need(
      (vp.perspectiveCamera ? 1 : 0) + (vp.orthogonalCamera ? 1 : 0) === 1,
      `VisualizationInfo ${vp.guid} needs exactly one camera`,
    );
  const oc = vp.orthogonalCamera;
  if (oc) writeCamera(w, 'OrthogonalCamera', oc, 'ViewToWorldScale', oc.viewToWorldScale, v3);
  const pc = vp.perspectiveCamera;
  if (pc) {
    if (v3)
      need(
        pc.fieldOfView > 0 && pc.fieldOfView < 180,
        `FieldOfView of PerspectiveCamera must lie strictly between 0 and 180 (got ${pc.fieldOfView})`,
      );
    writeCamera(w, 'PerspectiveCamera', pc, 'FieldOfView', pc.fieldOfView, v3);
  }
  if (vp.lines && vp.lines.length) {
    w.open('Lines');
    for (const l of vp.lines) {
      w.open('Line');
      point(w, 'StartPoint', l.startPoint, 'Line');
      point(w, 'EndPoint', l.endPoint, 'Line');
      w.close();
    }
    w.close();
  }
  if (vp.clippingPlanes && vp.clippingPlanes.length) {
    w.open('ClippingPlanes');
    for (const c of vp.clippingPlanes) {
      w.open('ClippingPlane');
      point(w, 'Location', c.location, 'ClippingPlane');
      point(w, 'Direction', c.direction, 'ClippingPlane');
      w.close();
    }
    w.close();
  }
  const bitmaps = vp.bitmaps ?? [];
  if (bitmaps.length) {
    if (v3) w.open('Bitmaps');
    for (const b of bitmaps) {
      w.open('Bitmap');
      w.leaf(v3 ? 'Format' : 'Bitmap', v3 ? b.format.toLowerCase() : b.format);
      w.leaf('Reference', b.reference);
      point(w, 'Location', b.location, 'Bitmap');
      point(w, 'Normal', b.normal, 'Bitmap');
      point(w, 'Up', b.up, 'Bitmap');
      w.leaf('Height', real(b.height, 'Height', 'Bitmap'));
      w.close();
    }
    if (v3) w.close();
  }
  w.close();
  return w.toString();
}

interface PlacedViewpoint {
  vp: BcfViewpoint;
  file: string;
  snapshot?: { name: string; bytes: Uint8Array } | undefined;
}

function snapshotBytes(vp: BcfViewpoint, warn: (m: string) => void): Uint8Array | undefined {
  if (vp.snapshotData && vp.snapshotData.length) return vp.snapshotData;
  if (!vp.snapshot) return undefined;
  const d = decodeDataUrl(vp.snapshot);
  if (!d || d.bytes.length === 0 || !imageKind(d.bytes)) {
    warn(`[BCF] Skipping malformed snapshot data URL for viewpoint ${vp.guid}`);
    return undefined;
  }
  return d.bytes;
}

function markup(t: BcfTopic, placed: PlacedViewpoint[], v3: boolean): string {
  const el = `Topic ${t.guid}`;
  if (v3) {
    need(!!t.topicType, `TopicType is required on ${el}`);
    need(!!t.topicStatus, `TopicStatus is required on ${el}`);
    need(!!t.creationDate, `CreationDate is required on ${el}`);
    need(!!t.creationAuthor, `CreationAuthor is required on ${el}`);
  }
  const w = new XmlWriter();
  // 3.0 forbids blank optional texts: leave such elements out.
  const opt = (name: string, value: string | undefined) =>
    w.leaf(name, v3 && value !== undefined && value.trim() === '' ? undefined : value);
  w.open('Markup');
  if (t.header && t.header.length) {
    w.open('Header');
    if (v3) w.open('Files');
    for (const f of t.header) {
      w.open('File', {
        IfcProject: f.ifcProject,
        IfcSpatialStructureElement: f.ifcSpatialStructureElement,
        [v3 ? 'IsExternal' : 'isExternal']: f.isExternal,
      });
      opt('Filename', f.filename);
      w.leaf('Date', f.date);
      opt('Reference', f.reference);
      w.close();
    }
    if (v3) w.close();
    w.close();
  }
  w.open('Topic', { Guid: t.guid, TopicType: t.topicType, TopicStatus: t.topicStatus });
  const links = t.referenceLinks ?? [];
  if (v3 && links.length) {
    w.open('ReferenceLinks');
    for (const l of links) w.leaf('ReferenceLink', l);
    w.close();
  } else for (const l of links) w.leaf('ReferenceLink', l);
  w.leaf('Title', t.title);
  opt('Priority', t.priority);
  if (t.index !== undefined) w.leaf('Index', int32(t.index, 'Index', el));
  const labels = t.labels ?? [];
  if (v3 && labels.length) {
    w.open('Labels');
    for (const l of labels) w.leaf('Label', l);
    w.close();
  } else for (const l of labels) w.leaf('Labels', l);
  w.leaf('CreationDate', t.creationDate);
  w.leaf('CreationAuthor', t.creationAuthor);
  w.leaf('ModifiedDate', t.modifiedDate);
  opt('ModifiedAuthor', t.modifiedAuthor);
  w.leaf('DueDate', t.dueDate);
  opt('AssignedTo', t.assignedTo);
  opt('Stage', t.stage);
  opt('Description', t.description);
  const s = t.bimSnippet;
  if (s) {
    w.open('BimSnippet', {
      SnippetType: s.snippetType,
      [v3 ? 'IsExternal' : 'isExternal']: s.isExternal,
    });
    w.leaf('Reference', s.reference);
    w.leaf('ReferenceSchema', s.referenceSchema ?? '');
    w.close();
  }
  const docs = t.documentReferences ?? [];
  if (v3 && docs.length) w.open('DocumentReferences');
  for (const d of docs) {
    if (v3) {
      need(!!d.guid, `Guid is required on DocumentReference of ${el}`);
      w.open('DocumentReference', { Guid: d.guid });
      if (d.documentGuid !== undefined) w.leaf('DocumentGuid', d.documentGuid);
      else w.leaf('Url', d.url ?? d.referencedDocument);
    } else {
      w.open('DocumentReference', { Guid: d.guid, isExternal: d.isExternal });
      w.leaf('ReferencedDocument', d.referencedDocument ?? d.url);
    }
    w.leaf('Description', d.description);
    w.close();
  }
  if (v3 && docs.length) w.close();
  const related = t.relatedTopics ?? [];
  if (v3 && related.length) w.open('RelatedTopics');
  for (const r of related) w.empty('RelatedTopic', { Guid: r });
  if (v3 && related.length) w.close();
  const comment = (c: BcfTopic['comments'][number]) => {
    if (v3) {
      need(!!c.date, `Date is required on Comment ${c.guid}`);
      need(!!c.author, `Author is required on Comment ${c.guid}`);
    }
    w.open('Comment', { Guid: c.guid });
    w.leaf('Date', c.date);
    w.leaf('Author', c.author);
    if (v3) opt('Comment', c.comment);
    else w.leaf('Comment', c.comment);
    if (c.viewpointGuid) w.empty('Viewpoint', { Guid: c.viewpointGuid });
    w.leaf('ModifiedDate', c.modifiedDate);
    opt('ModifiedAuthor', c.modifiedAuthor);
    w.close();
  };
  const viewpoints = () => {
    for (const p of placed) {
      w.open(v3 ? 'ViewPoint' : 'Viewpoints', { Guid: p.vp.guid });
      w.leaf('Viewpoint', p.file);
      w.leaf('Snapshot', p.snapshot?.name);
      w.close();
    }
  };
  if (v3) {
    if (t.comments.length) {
      w.open('Comments');
      t.comments.forEach(comment);
      w.close();
    }
    if (placed.length) {
      w.open('Viewpoints');
      viewpoints();
      w.close();
    }
    w.close();
  } else {
    w.close();
    t.comments.forEach(comment);
    viewpoints();
  }
  w.close();
  return w.toString();
}

function safeRelative(path: string): boolean {
  return (
    path !== '' && !path.startsWith('/') && !path.split(/[\\/]/).some((p) => p === '..' || p === '')
  );
}

function versionFile(version: BcfVersion): string {
  const w = new XmlWriter();
  if (version === '3.0') w.empty('Version', { VersionId: '3.0' });
  else {
    w.open('Version', { VersionId: '2.1' });
    w.leaf('DetailedVersion', '2.1');
    w.close();
  }
  return w.toString();
}

function projectFile(p: BcfProject): string {
  const w = new XmlWriter();
  if (p.version === '3.0') {
    w.open('ProjectInfo');
    w.open('Project', { ProjectId: p.projectId ?? '' });
    w.leaf('Name', p.name);
    w.close();
  } else {
    w.open('ProjectExtension');
    if (p.projectId !== undefined || p.name !== undefined) {
      w.open('Project', { ProjectId: p.projectId ?? '' });
      w.leaf('Name', p.name);
      w.close();
    }
    w.leaf('ExtensionSchema', p.extensionSchema ?? '');
  }
  w.close();
  return w.toString();
}

/** The archive's files, before zipping. */
export function bcfArchiveFiles(
  project: BcfProject,
  options: WriteOptions = {},
): Record<string, Uint8Array> {
  const warn = options.warn ?? ((m: string) => console.warn(m));
  const v3 = project.version === '3.0';
  const out: Record<string, Uint8Array> = {};
  const put = (name: string, data: Uint8Array | string) => {
    out[name] = typeof data === 'string' ? enc.encode(data) : data;
  };
  put('bcf.version', versionFile(project.version));
  const extension = !v3 && project.extensionSchema !== undefined;
  if (project.projectId !== undefined || project.name !== undefined || extension)
    put('project.bcfp', projectFile(project));
  const folders = new NameSet();
  for (const name of ['bcf.version', 'project.bcfp']) folders.take(name);
  for (const [path, data] of Object.entries(project.files ?? {})) {
    if (!safeRelative(path) || out[path]) continue;
    put(path, data);
    folders.take(path.split('/')[0]!);
  }
  for (const topic of project.topics.values()) {
    const folder = folders.take(cleanName(topic.guid, 'topic'));
    const names = new NameSet();
    names.take('markup.bcf');
    const placed: PlacedViewpoint[] = topic.viewpoints.map((vp, i) => {
      const bytes = snapshotBytes(vp, warn);
      const ext = bytes && imageKind(bytes) === 'jpeg' ? '.jpg' : '.png';
      const stem = i === 0 ? '' : cleanName(vp.guid, 'viewpoint');
      const file = names.take(i === 0 ? 'viewpoint.bcfv' : `${stem}_viewpoint.bcfv`);
      const snapshot = bytes
        ? { name: names.take(i === 0 ? `snapshot${ext}` : `${stem}_snapshot${ext}`), bytes }
        : undefined;
      return { vp, file, snapshot };
    });
    put(`${folder}/markup.bcf`, markup(topic, placed, v3));
    for (const p of placed) {
      put(`${folder}/${p.file}`, visinfo(p.vp, v3));
      if (p.snapshot) put(`${folder}/${p.snapshot.name}`, p.snapshot.bytes);
      for (const [ref, url] of Object.entries(p.vp.bitmapData ?? {})) {
        const d = decodeDataUrl(url);
        if (!d || !safeRelative(ref) || out[`${folder}/${ref}`]) continue;
        put(`${folder}/${names.take(ref)}`, d.bytes);
      }
    }
    for (const [name, data] of Object.entries(topic.files ?? {})) {
      const path = `${folder}/${name}`;
      if (safeRelative(name) && !out[path]) put(path, data);
    }
  }
  return out;
}

export function writeBcfArchive(project: BcfProject, options: WriteOptions = {}): Uint8Array {
  return zipSync(bcfArchiveFiles(project, options), { level: 6 });
}
