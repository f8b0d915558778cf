// What a drop on the canvas opens. The drop target has two halves: the left one opens the files
// as new models, the right one adds them to the open ones (only when a model is open).

export const SCAN_EXTENSIONS = ['las', 'laz', 'e57', 'ply', 'pcd', 'pts', 'xyz', 'asc'] as const;

const SCAN = new RegExp(`\\.(${SCAN_EXTENSIONS.join('|')})$`, 'i');
const ACCEPTED = /\.(ifc|ifcx|ifczip|glb|gltf)$/i;
const FEDERATION = /\.quovixfed\.json$/i;

export type DropSide = 'left' | 'right';
export type OpenMode = 'new' | 'add';

export function isScanName(name: string): boolean {
  return SCAN.test(name);
}

export function isFederationName(name: string): boolean {
  return FEDERATION.test(name);
}

/** Whether a dropped file or path of this name opens at all. */
export function isAcceptedName(name: string): boolean {
  return ACCEPTED.test(name) || SCAN.test(name) || FEDERATION.test(name);
}

/** Why a dropped file of this name is not opened: its kind is none the viewer opens. */
export function unsupportedText(name: string): string {
  return `${name} is not a model file: the viewer opens IFC, IFCZIP, IFCX, glTF/GLB, point-cloud and federation setup files`;
}

/** The last part of a path or file name (after "/" or "\\"). */
function baseName(name: string): string {
  return (
    name
      .split(/[\\/]/)
      .filter((part) => part !== '')
      .pop() ?? name
  );
}

/** The refusal texts of the names among `names` that a drop does not open. */
export function unsupportedDrops(names: readonly string[]): string[] {
  return names.filter((n) => !isAcceptedName(n)).map((n) => unsupportedText(baseName(n)));
}

/** The half of the target under the pointer. */
export function dropSide(clientX: number, rect: { left: number; width: number }): DropSide {
  return clientX - rect.left < rect.width / 2 ? 'left' : 'right';
}

/** The right half adds to the open models; with none open, every drop opens as new. */
export function dropMode(side: DropSide, modelsOpen: number): OpenMode {
  return side === 'right' && modelsOpen > 0 ? 'add' : 'new';
}
