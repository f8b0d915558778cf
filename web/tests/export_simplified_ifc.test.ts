// Simplified bodies written into IFC records and what the old bodies leave unused pruned; the
// result is reopened with an independent IFC reader.
import { beforeAll, describe, expect, test } from 'vitest';
import { MutationView } from '../src/data/edit/mutation_view';
import { StoreEditor } from '../src/data/edit/store_editor';
import {
  applySimplifiedGeometry,
  NO_CONTEXT_WARNING,
  NO_SOURCE_TEXT,
  type SimplifiedMesh,
} from '../src/data/export/simplified_ifc';
import { StepExporter, type AttributeNames } from '../src/data/export/step_exporter';
import { readStepDocument } from '../src/data/export/step_records';
import { buildColumnarStore } from '../src/data/parser/columnar';
import { scanIfcEntities } from '../src/data/parser/ifc_parser';
import { attributeLookupFrom } from '../src/data/schema_attributes';
import { openWithOracle } from './ifc_oracle';

let names: AttributeNames;
beforeAll(async () => {
  const lookup = await attributeLookupFrom(await import('../src/data/schema/schema_tables'));
  names = (type, schema) => lookup(type, schema);
});

// Wall #50 has two unfilled openings (#60, #61) and one a door fills (#62); its body #44 is its
// own. Walls #51 and #52 share the shape #45. A layer assignment lists #41 and #46.
const MODEL = `ISO-10303-21;
HEADER;
FILE_DESCRIPTION((''),'2;1');
FILE_NAME('s.ifc','2024-01-01T00:00:00',(''),(''),'','','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);
#2=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',#1,'P',$,$,$,$,(#3),$);
#3=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#5,$);
#4=IFCCARTESIANPOINT((0.,0.,0.));
#5=IFCAXIS2PLACEMENT3D(#4,$,$);
#6=IFCLOCALPLACEMENT($,#5);
#10=IFCCARTESIANPOINT((0.,0.,0.));
#11=IFCCARTESIANPOINT((1.,0.,0.));
#12=IFCCARTESIANPOINT((1.,1.,0.));
#40=IFCPOLYLOOP((#10,#11,#12));
#41=IFCFACEOUTERBOUND(#40,.T.);
#42=IFCFACE((#41));
#43=IFCSHELLBASEDSURFACEMODEL((#47));
#47=IFCOPENSHELL((#42));
#48=IFCSHAPEREPRESENTATION(#3,'Body','SurfaceModel',(#43));
#44=IFCPRODUCTDEFINITIONSHAPE($,$,(#48));
#46=IFCSHAPEREPRESENTATION(#3,'Body','SurfaceModel',(#43));
#45=IFCPRODUCTDEFINITIONSHAPE($,$,(#46));
#50=IFCWALL('1YvctVUKr0kugbFTf53O9L',#1,'W',$,$,#6,#44,$,$);
#51=IFCWALL('2YvctVUKr0kugbFTf53O9L',#1,'A',$,$,#6,#45,$,$);
#52=IFCWALL('3YvctVUKr0kugbFTf53O9L',#1,'B',$,$,#6,#45,$,$);
#53=IFCPRESENTATIONLAYERASSIGNMENT('L',$,(#48,#46),$);
#70=IFCLOCALPLACEMENT(#6,#5);
#60=IFCOPENINGELEMENT('4YvctVUKr0kugbFTf53O9L',#1,$,$,$,#70,$,$,$);
#61=IFCOPENINGELEMENT('5YvctVUKr0kugbFTf53O9L',#1,$,$,$,#70,$,$,$);
#62=IFCOPENINGELEMENT('6YvctVUKr0kugbFTf53O9L',#1,$,$,$,#70,$,$,$);
#63=IFCRELVOIDSELEMENT('7YvctVUKr0kugbFTf53O9L',#1,$,$,#50,#60);
#64=IFCRELVOIDSELEMENT('8YvctVUKr0kugbFTf53O9L',#1,$,$,#50,#61);
#65=IFCRELVOIDSELEMENT('9YvctVUKr0kugbFTf53O9L',#1,$,$,#50,#62);
#66=IFCDOOR('AYvctVUKr0kugbFTf53O9L',#1,'D',$,$,#6,$,$,$,$,$,$,$);
#67=IFCRELFILLSELEMENT('BYvctVUKr0kugbFTf53O9L',#1,$,$,#62,#66);
ENDSEC;
END-ISO-10303-21;
`;

const tri = (id: number, color?: number[]): SimplifiedMesh => ({
  expressId: id,
  positions: [0, 0, 0, 2, 0, 0, 0, 2, 0.1234567891],
  indices: [0, 1, 2],
  ...(color ? { color } : {}),
});

async function apply(text: string, meshes: SimplifiedMesh[], strip = true) {
  const bytes = new TextEncoder().encode(text);
  const store = await buildColumnarStore(
    bytes,
    await scanIfcEntities(bytes, { disableWorkerScan: true }),
  );
  const view = new MutationView('m');
  const editor = new StoreEditor(store, view, { maxExpressId: 100 });
  const report = applySimplifiedGeometry(
    { text, schema: 'IFC4', attributeNames: (t, s) => names(t, s) },
    editor,
    meshes,
    { stripOpenings: strip },
  );
  const out = new StepExporter({
    text,
    overlay: view,
    deleted: [],
    attributeNames: names,
  }).export({ timeStamp: '2025-01-01T00:00:00' }).content;
  return { report, out, doc: readStepDocument(new TextDecoder().decode(out)) };
}

describe('applying simplified geometry', () => {
  test('a wall takes a face set; its unfilled openings and unused old body go, shared ones stay', async () => {
    const { report, out, doc } = await apply(MODEL, [
      tri(50, [0.5, 0.5, 0.5]),
      tri(51, [0.5, 0.5, 0.5, 1]),
      tri(50),
      tri(99),
      { expressId: 52, positions: [0, 0, 0, 1, 0, 0], indices: [0, 1, 2] },
      tri(66),
    ]);
    expect(report.replaced).toEqual([50, 51, 66]);
    expect(report.skipped).toEqual([
      { expressId: 50, reason: 'duplicate-id' },
      { expressId: 99, reason: 'not-found' },
      { expressId: 52, reason: 'invalid-geometry' },
    ]);
    const ids = new Set(doc.records.map((r) => r.id));
    // Both unfilled openings and their voids go; the filled one stays (its fill holds it).
    expect([60, 61, 63, 64].map((id) => ids.has(id))).toEqual([false, false, false, false]);
    expect([62, 65, 67].map((id) => ids.has(id))).toEqual([true, true, true]);
    expect(ids.has(62)).toBe(true);
    expect(report.strippedOpeningCount).toBe(4);
    // #44 and #48 were the wall's alone; #45 and the surface model are still #52's.
    expect([ids.has(44), ids.has(48), ids.has(45), ids.has(43), ids.has(3)]).toEqual([
      false,
      false,
      true,
      true,
      true,
    ]);
    // The layer keeps the item that stays.
    expect(doc.records.find((r) => r.id === 53)!.args).toContain('(#46)');
    const types = doc.records.map((r) => r.type);
    expect(types.filter((t) => t === 'IFCTRIANGULATEDFACESET')).toHaveLength(3);
    // One colour, one style.
    expect(types.filter((t) => t === 'IFCSURFACESTYLE')).toHaveLength(1);
    expect(types.filter((t) => t === 'IFCSTYLEDITEM')).toHaveLength(2);
    expect(new TextDecoder().decode(out)).toContain('(0.,0.,0.),(2.,0.,0.),(0.,2.,0.123457)');
    // Face indices are integers, as strict readers insist.
    expect(new TextDecoder().decode(out)).toContain(',$,$,((1,2,3)),$);');
    const oracle = await openWithOracle(out);
    expect([...oracle.meshed].filter((id) => [50, 51, 52].includes(id)).sort()).toEqual([
      50, 51, 52,
    ]);
  });

  test('without stripping the openings stay', async () => {
    const { report, doc } = await apply(MODEL, [tri(50)], false);
    expect(report.strippedOpeningCount).toBe(0);
    expect(doc.records.some((r) => r.id === 60)).toBe(true);
  });

  test('no context skips everything; no source is refused', async () => {
    const bare = MODEL.replace(/#3=IFCGEOMETRICREPRESENTATIONCONTEXT[^\n]*\n/, '');
    const { report } = await apply(bare, [tri(50)]);
    expect(report.warnings).toEqual([NO_CONTEXT_WARNING]);
    expect(report.skipped).toEqual([{ expressId: 50, reason: 'no-context' }]);
    expect(() => applySimplifiedGeometry(null, {} as StoreEditor, [])).toThrow(NO_SOURCE_TEXT);
  });
});
