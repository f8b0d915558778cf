// Writes one model as an IFC5 (IFCX) JSON document: one node per entity of the spatial tree
// (or of every object), with class, name, description, properties and USD meshes; textured
// meshes become appearance children that reference image nodes keyed by content, so an image
// used twice is written once.

import { blake3 } from '@noble/hashes/blake3.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { RelationshipType, type ModelStore, type SpatialNode } from '../model_store';
import { schemaTable } from './record_convert_schema';

export const IFCX_ERRORS = {
  imageBudget: 'IFCX texture exceeds the image budget.',
  fileBudget: 'IFCX images exceed the 512 MiB file pixel budget.',
  uvs: 'Cannot export IFCX texture without a finite UV pair per vertex.',
  unresolved: 'Cannot export an unresolved IFCX texture. Load its image before exporting.',
} as const;

/** Largest side of one image, and the RGBA bytes one image and one file may hold. */
export const IFCX_MAX_IMAGE_SIDE = 16_384;
export const IFCX_MAX_IMAGE_BYTES = 512 * 1024 * 1024;

export const IFCX_IMPORTS = {
  core: 'https://ifcx.dev/@standards.buildingsmart.org/ifc/core/ifc@v5a.ifcx',
  properties: 'https://ifcx.dev/@standards.buildingsmart.org/ifc/core/prop@v5a.ifcx',
  usd: 'https://ifcx.dev/@openusd.org/usd@v1.ifcx',
} as const;

const CLASS_URI = 'https://identifier.buildingsmart.org/uri/buildingsmart/ifc/5/class/';
export const APPEARANCE_KEY = 'tessik::appearance::v1';
export const IMAGE_KEY = 'tessik::image::v1';

export interface IfcxImage {
  width: number;
  height: number;
  /** width × height × 4 bytes; null while the image is not loaded. */
  rgba: Uint8Array | null;
  /** The encoded source image, when known. */
  original?: { mimeType: 'image/png' | 'image/jpeg'; data: Uint8Array };
}

export interface IfcxTexture {
  image: IfcxImage;
  /** Two numbers per vertex. */
  uvs: ArrayLike<number>;
  repeatS?: boolean;
  repeatT?: boolean;
}

/** A mesh as the page gathers it: Y-up positions relative to `origin`, local express id. */
export interface IfcxMesh {
  expressId: number;
  positions: ArrayLike<number>;
  indices: ArrayLike<number>;
  /** RGBA, 0-1. */
  color: readonly [number, number, number, number];
  origin?: readonly [number, number, number];
  texture?: IfcxTexture;
}

export interface IfcxExportOptions {
  /** Only entities of the spatial tree (default); else every object with a node. */
  onlyTreeEntities?: boolean;
  /** Entities deleted by edits; never written. */
  deletedIds?: ReadonlySet<number>;
  visibleOnly?: boolean;
  hiddenIds?: ReadonlySet<number>;
  /** With visible only: the isolated elements, or null without an isolation. */
  isolatedIds?: ReadonlySet<number> | null;
  includeProperties?: boolean;
  includeGeometry?: boolean;
  meshes?: readonly IfcxMesh[];
  /** Properties without an IFC5 definition are dropped when this says so. */
  knownProperty?: (setName: string, name: string) => boolean;
  dataVersion?: string;
  author?: string;
  prettyPrint?: boolean;
  /** Clock and random source of the header id. */
  now?: () => number;
  random?: () => number;
}

export interface IfcxExportStats {
  nodeCount: number;
  propertyCount: number;
  meshCount: number;
  fileSize: number;
  skippedCount: number;
  unrepresentedPropertySets: number;
  propertyCollisions: number;
}

export interface IfcxExportResult {
  content: string;
  stats: IfcxExportStats;
}

interface IfcxNode {
  path: string;
  children: Record<string, string>;
  attributes: Record<string, unknown>;
}

const GUID_CHARS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$';

/** The UUID an IFC GlobalId encodes, or null when it is not one. */
export function uuidOfGlobalId(globalId: string): string | null {
  if (globalId.length !== 22) return null;
  let bits = 0n;
  for (let i = 0; i < 22; i++) {
    const v = GUID_CHARS.indexOf(globalId[i]!);
    if (v < 0 || (i === 0 && v > 3)) return null;
    bits = (bits << 6n) | BigInt(v);
  }
  const hex = bits.toString(16).padStart(32, '0');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The node path of an entity without a GlobalId. */
export function uuidOfExpressId(id: number): string {
  return `00000000-0000-4000-8000-${id.toString(16).padStart(12, '0')}`;
}

/** The IFC5 class of an IFC type name. */
export function ifc5Class(typeName: string): string {
  return typeName.toUpperCase() === 'IFCUNCLASSIFIED' ? 'IfcElement' : typeName;
}

export function base64(bytes: Uint8Array): string {
  let out = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk)
    out += String.fromCharCode(...bytes.subarray(i, Math.min(bytes.length, i + chunk)));
  return btoa(out);
}

/** The key an image node is named by: digests of the original and of the pixels, and the size. */
export function imageKey(image: IfcxImage & { rgba: Uint8Array }): string {
  const original = image.original ? bytesToHex(blake3(image.original.data)) : 'rgba';
  return `${original}-${image.width}x${image.height}-${bytesToHex(blake3(image.rgba))}`;
}

/** Refuses an image the budget does not allow, before its pixels are read. */
export function checkImageBudget(image: Pick<IfcxImage, 'width' | 'height'>): void {
  const { width, height } = image;
  const sideOk = (v: number) => Number.isInteger(v) && v >= 1 && v <= IFCX_MAX_IMAGE_SIDE;
  if (!sideOk(width) || !sideOk(height) || width * height * 4 > IFCX_MAX_IMAGE_BYTES)
    throw new Error(IFCX_ERRORS.imageBudget);
}

// Y-up page coordinates back to the model's Z-up frame.
function pointsOf(mesh: IfcxMesh): number[][] {
  const [ox, oy, oz] = mesh.origin ?? [0, 0, 0];
  const out: number[][] = [];
  for (let i = 0; i + 2 < mesh.positions.length; i += 3) {
    const x = mesh.positions[i]! + ox;
    const y = mesh.positions[i + 1]! + oy;
    const z = mesh.positions[i + 2]! + oz;
    out.push([x, -z === 0 ? 0 : -z, y]);
  }
  return out;
}

function usdMesh(meshes: readonly IfcxMesh[]): { points: number[][]; faceVertexIndices: number[] } {
  const points: number[][] = [];
  const faceVertexIndices: number[] = [];
  for (const mesh of meshes) {
    const base = points.length;
    points.push(...pointsOf(mesh));
    for (let i = 0; i < mesh.indices.length; i++) faceVertexIndices.push(mesh.indices[i]! + base);
  }
  return { points, faceVertexIndices };
}

function presentation(attributes: Record<string, unknown>, color: IfcxMesh['color']): void {
  attributes['bsi::ifc::presentation::diffuseColor'] = [color[0], color[1], color[2]];
  if (color[3] < 1) attributes['bsi::ifc::presentation::opacity'] = color[3];
}

function propertyValue(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(propertyValue);
  if (typeof value === 'string' && /^\.[A-Z0-9_]+\.$/i.test(value)) {
    const v = value.slice(1, -1).toUpperCase();
    return v === 'T' ? true : v === 'F' ? false : v;
  }
  return value;
}

const IMAGE_SCHEMAS = {
  [APPEARANCE_KEY]: {
    value: {
      dataType: 'Object',
      objectRestrictions: {
        values: {
          image: { dataType: 'Reference' },
          uvs: { dataType: 'Array', arrayRestrictions: { value: { dataType: 'Real' } } },
          repeatS: { dataType: 'Boolean' },
          repeatT: { dataType: 'Boolean' },
        },
      },
    },
  },
  [IMAGE_KEY]: {
    value: {
      dataType: 'Object',
      objectRestrictions: {
        values: {
          width: { dataType: 'Integer' },
          height: { dataType: 'Integer' },
          rgba: { dataType: 'String' },
          original: {
            dataType: 'Object',
            optional: true,
            objectRestrictions: {
              values: {
                mimeType: {
                  dataType: 'Enum',
                  enumRestrictions: { options: ['image/png', 'image/jpeg'] },
                },
                data: { dataType: 'String' },
              },
            },
          },
        },
      },
    },
  },
};

function headerId(now: number, random: () => number): string {
  let tail = '';
  for (let i = 0; i < 7; i++) tail += Math.floor(random() * 36).toString(36);
  return `ifcx_${now}_${tail}`;
}

/** Writes `store` as an IFCX document. Fatal refusals (image budget, textures) throw. */
export function exportIfcx(store: ModelStore, options: IfcxExportOptions = {}): IfcxExportResult {
  const onlyTree = options.onlyTreeEntities ?? true;
  const includeProperties = options.includeProperties ?? true;
  const includeGeometry = options.includeGeometry ?? true;
  const deleted = options.deletedIds ?? new Set<number>();
  const hidden = options.visibleOnly ? (options.hiddenIds ?? new Set<number>()) : new Set<number>();
  const isolated = options.visibleOnly ? (options.isolatedIds ?? null) : null;
  const entities = store.entities;
  const stats: IfcxExportStats = {
    nodeCount: 0,
    propertyCount: 0,
    meshCount: 0,
    fileSize: 0,
    skippedCount: 0,
    unrepresentedPropertySets: 0,
    propertyCollisions: 0,
  };

  // Which entities get a node, and their children in the tree.
  const spatial = new Set<number>();
  const childrenOf = new Map<number, number[]>();
  const order: number[] = [];
  const seen = new Set<number>();
  const addChild = (parent: number, child: number) => {
    const list = childrenOf.get(parent) ?? [];
    if (!list.includes(child)) list.push(child);
    childrenOf.set(parent, list);
  };
  const decomposition = (id: number): number[] => [
    ...store.relationships.forward.getTargets(id, RelationshipType.Aggregates),
    ...store.relationships.forward.getTargets(id, RelationshipType.Nests),
  ];
  const visit = (id: number): void => {
    if (seen.has(id)) return;
    seen.add(id);
    order.push(id);
    for (const child of decomposition(id)) {
      addChild(id, child);
      visit(child);
    }
  };
  const walk = (node: SpatialNode): void => {
    spatial.add(node.expressId);
    if (!seen.has(node.expressId)) {
      seen.add(node.expressId);
      order.push(node.expressId);
    }
    for (const child of node.children) {
      addChild(node.expressId, child.expressId);
      walk(child);
    }
    for (const element of node.elements) {
      addChild(node.expressId, element);
      visit(element);
    }
  };
  const project = store.spatialHierarchy?.project ?? null;
  if (project) walk(project);
  if (!onlyTree) {
    const table = schemaTable('IFC4X3');
    for (let i = 0; i < entities.count; i++) {
      const id = entities.expressId[i]!;
      if (seen.has(id)) continue;
      const type = entities.getTypeName(id).toUpperCase();
      if (
        table.isA(type, 'IFCOBJECTDEFINITION') ||
        schemaTable('IFC2X3').isA(type, 'IFCOBJECTDEFINITION')
      )
        visit(id);
    }
  }

  const written = (id: number): boolean => {
    if (deleted.has(id)) return false;
    if (spatial.has(id)) return true;
    if (hidden.has(id)) return false;
    return isolated === null || isolated.has(id);
  };
  const paths = new Map<number, string>();
  for (const id of order) {
    if (!written(id)) {
      stats.skippedCount++;
      continue;
    }
    paths.set(id, uuidOfGlobalId(entities.getGlobalId(id)) ?? uuidOfExpressId(id));
  }

  // Meshes by element.
  const meshesOf = new Map<number, IfcxMesh[]>();
  if (includeGeometry)
    for (const mesh of options.meshes ?? []) {
      if (!paths.has(mesh.expressId)) continue;
      const list = meshesOf.get(mesh.expressId) ?? [];
      list.push(mesh);
      meshesOf.set(mesh.expressId, list);
    }

  const nodes: IfcxNode[] = [];
  const images = new Map<string, IfcxNode>();
  let fragments = 0;
  const boundaries = new Set<string>();
  let anyCore = false;
  let anyProperty = false;
  let anyMesh = false;

  const uniqueName = (taken: Record<string, string>, name: string): string => {
    let n = name;
    while (n in taken) n += '_';
    return n;
  };

  // Every texture is checked, and every image keyed, before anything is encoded, so a refusal
  // costs no Base64 text of the images before it.
  const keys = new Map<IfcxImage, string>();
  let imageBytes = 0;
  const counted = new Set<string>();
  const sizes = new Set<string>();
  for (const meshes of meshesOf.values())
    for (const mesh of meshes) {
      const texture = mesh.texture;
      if (!texture) continue;
      checkImageBudget(texture.image);
      const rgba = texture.image.rgba;
      if (!rgba || rgba.length !== texture.image.width * texture.image.height * 4)
        throw new Error(IFCX_ERRORS.unresolved);
      const vertexCount = Math.floor(mesh.positions.length / 3);
      if (texture.uvs.length < vertexCount * 2) throw new Error(IFCX_ERRORS.uvs);
      for (let i = 0; i < vertexCount * 2; i++)
        if (!Number.isFinite(texture.uvs[i]!)) throw new Error(IFCX_ERRORS.uvs);
      if (keys.has(texture.image)) continue;
      // The key holds the size, so an image of a size not seen yet is new: the budget is
      // checked before its pixels are hashed.
      const size = `${texture.image.width}x${texture.image.height}`;
      if (!sizes.has(size) && imageBytes + rgba.length > IFCX_MAX_IMAGE_BYTES)
        throw new Error(IFCX_ERRORS.fileBudget);
      sizes.add(size);
      const key = imageKey(texture.image as IfcxImage & { rgba: Uint8Array });
      keys.set(texture.image, key);
      if (counted.has(key)) continue;
      counted.add(key);
      imageBytes += rgba.length;
      if (imageBytes > IFCX_MAX_IMAGE_BYTES) throw new Error(IFCX_ERRORS.fileBudget);
    }

  const imagePath = (image: IfcxImage): string => {
    const loaded = image as IfcxImage & { rgba: Uint8Array };
    const key = keys.get(image)!;
    const base = `tessik-image-${key}`;
    const known = images.get(base);
    if (known) return known.path;
    const value: Record<string, unknown> = {
      width: loaded.width,
      height: loaded.height,
      rgba: base64(loaded.rgba),
    };
    if (loaded.original)
      value.original = { mimeType: loaded.original.mimeType, data: base64(loaded.original.data) };
    let path = base;
    const taken = new Set([...images.values()].map((n) => n.path));
    for (let k = 1; taken.has(path); k++) path = `${base}-${k}`;
    const node = { path, children: {}, attributes: { [IMAGE_KEY]: value } };
    images.set(base, node);
    return path;
  };

  for (const id of order) {
    const path = paths.get(id);
    if (path === undefined) continue;
    const attributes: Record<string, unknown> = {};
    const code = ifc5Class(entities.getTypeName(id));
    attributes['bsi::ifc::class'] = { code, uri: CLASS_URI + code };
    anyCore = true;
    const name = entities.getName(id);
    const description = entities.getDescription(id);
    if (name) attributes['bsi::ifc::prop::Name'] = name;
    if (description) attributes['bsi::ifc::prop::Description'] = description;
    if (name || description) anyProperty = true;
    // The first associated material, by name.
    for (const material of store.relationships.inverse.getTargets(
      id,
      RelationshipType.AssociatesMaterial,
    )) {
      const code = entities.getName(material);
      if (!code) continue;
      attributes['bsi::ifc::material'] = { code };
      break;
    }
    if (includeProperties) {
      for (const set of store.properties.getForEntity(id)) {
        let kept = 0;
        for (const property of set.properties) {
          if (options.knownProperty && !options.knownProperty(set.name, property.name)) continue;
          const key = `bsi::ifc::prop::${property.name}`;
          const value = propertyValue(property.value);
          if (key in attributes) {
            if (JSON.stringify(attributes[key]) !== JSON.stringify(value))
              stats.propertyCollisions++;
            continue;
          }
          attributes[key] = value;
          kept++;
          stats.propertyCount++;
          anyProperty = true;
        }
        if (kept === 0 && set.properties.length > 0) stats.unrepresentedPropertySets++;
      }
    }
    const children: Record<string, string> = {};
    for (const child of childrenOf.get(id) ?? []) {
      const childPath = paths.get(child);
      if (childPath === undefined) continue;
      children[uniqueName(children, entities.getName(child) || `e${child}`)] = childPath;
    }
    // Space boundaries: one child per boundary relationship naming a written element.
    for (const edge of store.relationships.forward.getEdges(id, RelationshipType.SpaceBoundary)) {
      const element = paths.get(edge.target);
      if (element === undefined) continue;
      const rel = edge.relationshipId;
      const boundary = uuidOfGlobalId(entities.getGlobalId(rel)) ?? uuidOfExpressId(rel);
      if (boundaries.has(boundary)) continue;
      boundaries.add(boundary);
      children[uniqueName(children, entities.getName(rel) || `b${rel}`)] = boundary;
      nodes.push({
        path: boundary,
        children: {},
        attributes: {
          'bsi::ifc::class': {
            code: 'IfcRelSpaceBoundary',
            uri: `${CLASS_URI}IfcRelSpaceBoundary`,
          },
          'bsi::ifc::spaceBoundary': { relatedelement: { ref: element } },
        },
      });
    }
    const meshes = meshesOf.get(id) ?? [];
    const plain = meshes.filter((m) => !m.texture);
    if (plain.length > 0) {
      attributes['usd::usdgeom::mesh'] = usdMesh(plain);
      presentation(attributes, plain[0]!.color);
      stats.meshCount++;
      anyMesh = true;
    }
    meshes.forEach((mesh, position) => {
      const texture = mesh.texture;
      if (!texture) return;
      const uvs = Array.from(
        { length: Math.floor(mesh.positions.length / 3) * 2 },
        (_, i) => texture.uvs[i]!,
      );
      const ref = imagePath(texture.image);
      const fragment: Record<string, unknown> = { 'usd::usdgeom::mesh': usdMesh([mesh]) };
      presentation(fragment, mesh.color);
      fragment[APPEARANCE_KEY] = {
        image: { ref },
        uvs,
        repeatS: texture.repeatS ?? true,
        repeatT: texture.repeatT ?? true,
      };
      const fragmentPath = `tessik-mesh-${++fragments}`;
      children[uniqueName(children, `Appearance ${position + 1}`)] = fragmentPath;
      nodes.push({ path: fragmentPath, children: {}, attributes: fragment });
      stats.meshCount++;
      anyMesh = true;
    });
    nodes.push({ path, children, attributes });
  }

  // The first node lists the project and every other root.
  const childIds = new Set<number>();
  for (const [parent, list] of childrenOf)
    if (paths.has(parent)) for (const c of list) childIds.add(c);
  const rootChildren: Record<string, string> = {};
  for (const id of order) {
    const path = paths.get(id);
    if (path === undefined || childIds.has(id)) continue;
    const label =
      id === project?.expressId
        ? entities.getName(id) || 'Project'
        : entities.getName(id) || `e${id}`;
    rootChildren[uniqueName(rootChildren, label)] = path;
  }
  const data: IfcxNode[] = [
    { path: uuidOfExpressId(0), children: rootChildren, attributes: {} },
    ...nodes,
    ...images.values(),
  ];
  stats.nodeCount = data.length;

  const imports: { uri: string }[] = [];
  if (anyCore) imports.push({ uri: IFCX_IMPORTS.core });
  if (anyProperty) imports.push({ uri: IFCX_IMPORTS.properties });
  if (anyMesh) imports.push({ uri: IFCX_IMPORTS.usd });
  const now = options.now ?? Date.now;
  const doc = {
    header: {
      id: headerId(now(), options.random ?? Math.random),
      ifcxVersion: 'ifcx_alpha',
      dataVersion: options.dataVersion ?? '1.0.0',
      author: options.author ?? 'tessik',
      timestamp: new Date(now()).toISOString(),
    },
    imports,
    schemas: images.size > 0 ? IMAGE_SCHEMAS : {},
    data,
  };
  const content =
    options.prettyPrint === false ? JSON.stringify(doc) : JSON.stringify(doc, null, 2);
  stats.fileSize = new TextEncoder().encode(content).length;
  return { content, stats };
}
