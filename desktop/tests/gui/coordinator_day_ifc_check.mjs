// Reads an exported IFC file with npm web-ifc, a reader no one here wrote, and prints what the
// coordinator's day asks of the edited file as one JSON line: the schema, and for each asked
// GlobalId whether an element carries it, its class, its Name and the single values of its
// property sets ("Set/Name": value).
//
//   node coordinator_day_ifc_check.mjs WEB_DIR FILE GLOBALID...
//
// WEB_DIR is the folder whose node_modules holds web-ifc (exits 77 without it).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [web, file, ...wanted] = process.argv.slice(2);
if (!web || !file) {
  console.error('usage: coordinator_day_ifc_check.mjs WEB_DIR FILE GLOBALID...');
  process.exit(2);
}
let WebIFC;
try {
  WebIFC = createRequire(join(web, 'package.json'))('web-ifc');
} catch {
  console.error('web-ifc is not installed under ' + web);
  process.exit(77);
}

const api = new WebIFC.IfcAPI();
await api.Init(undefined, true);
const model = api.OpenModel(new Uint8Array(readFileSync(file)));
const ids = (type, inherited) => {
  const v = api.GetLineIDsWithType(model, type, inherited);
  const out = [];
  for (let i = 0; i < v.size(); i++) out.push(v.get(i));
  return out;
};

const byGlobalId = new Map();
for (const id of ids(WebIFC.IFCPRODUCT, true)) {
  const line = api.GetLine(model, id);
  if (line?.GlobalId?.value) byGlobalId.set(line.GlobalId.value, { id, line });
}
const rels = ids(WebIFC.IFCRELDEFINESBYPROPERTIES, false).map((id) => api.GetLine(model, id));

const elements = {};
for (const globalId of wanted) {
  const found = byGlobalId.get(globalId);
  if (!found) {
    elements[globalId] = null;
    continue;
  }
  const properties = {};
  for (const rel of rels) {
    if (!rel.RelatedObjects?.some((o) => o.value === found.id)) continue;
    const set = api.GetLine(model, rel.RelatingPropertyDefinition.value);
    if (!set?.HasProperties) continue;
    for (const ref of set.HasProperties) {
      const prop = api.GetLine(model, ref.value);
      if (prop?.Name?.value !== undefined && prop.NominalValue !== undefined)
        properties[`${set.Name?.value ?? ''}/${prop.Name.value}`] = prop.NominalValue?.value ?? null;
    }
  }
  elements[globalId] = {
    express: found.id,
    class: api.GetNameFromTypeCode(api.GetLineType(model, found.id)),
    name: found.line.Name?.value ?? null,
    properties,
  };
}

console.log(JSON.stringify({ schema: api.GetModelSchema(model), elements }));
api.CloseModel(model);
