// Writes gathered meshes as a USDA text: one Xform per element (in order of first appearance)
// holding one Mesh per gathered mesh, Y-up, metres.

/** A mesh as the page gathers it: Y-up positions relative to `origin`, in metres. */
export interface UsdaMesh {
  expressId: number;
  ifcType?: string;
  positions: ArrayLike<number>;
  normals?: ArrayLike<number>;
  indices: ArrayLike<number>;
  /** RGBA, 0-1. */
  color: readonly [number, number, number, number];
  origin?: readonly [number, number, number];
}

/** `value` rounded to `decimals`, trailing zeros dropped; non-finite values and -0 print "0". */
export function usdNumber(value: number, decimals: number): string {
  if (!Number.isFinite(value)) return '0';
  const text = value.toFixed(decimals);
  const trimmed = text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
  return trimmed === '-0' || trimmed === '' ? '0' : trimmed;
}

/** A type name as a USD string: only letters, digits and underscores, not led by a digit. */
export function usdTypeName(type: string): string {
  const clean = type.replace(/[^A-Za-z0-9_]/g, '_');
  return /^[A-Za-z_]/.test(clean) ? clean : `_${clean}`;
}

const I1 = '    ';
const I2 = I1 + I1;
const I3 = I2 + I1;

function tuples(values: ArrayLike<number>, decimals: number, offset?: readonly number[]): string {
  const parts: string[] = [];
  for (let i = 0; i + 2 < values.length; i += 3) {
    const x = values[i]! + (offset?.[0] ?? 0);
    const y = values[i + 1]! + (offset?.[1] ?? 0);
    const z = values[i + 2]! + (offset?.[2] ?? 0);
    parts.push(`(${usdNumber(x, decimals)}, ${usdNumber(y, decimals)}, ${usdNumber(z, decimals)})`);
  }
  return `[${parts.join(', ')}]`;
}

function integers(values: ArrayLike<number>): string {
  return `[${Array.from(values).join(', ')}]`;
}

/** The USDA text of `meshes`. */
export function writeUsda(meshes: readonly UsdaMesh[]): string {
  const lines = [
    '#usda 1.0',
    '(',
    '    defaultPrim = "Model"',
    '    upAxis = "Y"',
    '    metersPerUnit = 1',
    ')',
    '',
    'def Xform "Model"',
    '{',
  ];
  const byElement = new Map<number, UsdaMesh[]>();
  for (const mesh of meshes) {
    const list = byElement.get(mesh.expressId);
    if (list) list.push(mesh);
    else byElement.set(mesh.expressId, [mesh]);
  }
  for (const [id, list] of byElement) {
    lines.push(`${I1}def Xform "Elem_${id}"`, `${I1}{`, `${I1}custom int ifc:expressId = ${id}`);
    const type = list.find((m) => m.ifcType)?.ifcType;
    if (type) lines.push(`${I1}custom string ifc:type = "${usdTypeName(type)}"`);
    list.forEach((mesh, n) => {
      const triangles = Math.floor(mesh.indices.length / 3);
      const [r, g, b, a] = mesh.color;
      lines.push(
        `${I2}def Mesh "Mesh_${n}"`,
        `${I2}{`,
        `${I3}uniform token subdivisionScheme = "none"`,
        `${I3}int[] faceVertexCounts = [${Array<string>(triangles).fill('3').join(', ')}]`,
        `${I3}int[] faceVertexIndices = ${integers(mesh.indices)}`,
        `${I3}point3f[] points = ${tuples(mesh.positions, 5, mesh.origin)}`,
      );
      if (mesh.normals && mesh.normals.length === mesh.positions.length)
        lines.push(
          `${I3}normal3f[] normals = ${tuples(mesh.normals, 4)} (`,
          `${I3}    interpolation = "vertex"`,
          `${I3})`,
        );
      lines.push(
        `${I3}color3f[] primvars:displayColor = [(${usdNumber(r, 4)}, ${usdNumber(g, 4)}, ${usdNumber(b, 4)})] (`,
        `${I3}    interpolation = "constant"`,
        `${I3})`,
      );
      if (a < 1)
        lines.push(
          `${I3}float[] primvars:displayOpacity = [${usdNumber(a, 4)}] (`,
          `${I3}    interpolation = "constant"`,
          `${I3})`,
        );
      lines.push(`${I2}}`);
    });
    lines.push(`${I1}}`);
  }
  lines.push('}', '');
  return lines.join('\n');
}
