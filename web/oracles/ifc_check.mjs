// Reads an IFC file with web-ifc, a reader no one here wrote, and prints what the engine's
// tests compare as JSON: the schema, the count of records per IfcProduct type, the count of
// IfcElement records, and the values of the asked single-value properties.
//
//   node oracles/ifc_check.mjs FILE [--prop ID:PSET:NAME]...
//
// Exits 77 when web-ifc is not installed, so a test can skip.
import { readFileSync } from "node:fs";

let WebIFC;
try {
  WebIFC = await import("web-ifc");
} catch {
  console.error("web-ifc is not installed");
  process.exit(77);
}

const args = process.argv.slice(2);
const file = args.shift();
const asked = [];
while (args.length) {
  const flag = args.shift();
  if (flag !== "--prop" || !args.length) {
    console.error("usage: ifc_check.mjs FILE [--prop ID:PSET:NAME]...");
    process.exit(2);
  }
  asked.push(args.shift());
}
if (!file) {
  console.error("usage: ifc_check.mjs FILE [--prop ID:PSET:NAME]...");
  process.exit(2);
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

const products = new Set(ids(WebIFC.IFCPRODUCT, true));
const perType = {};
for (const type of api.GetIfcEntityList(model)) {
  const lines = ids(type, false);
  if (lines.length && products.has(lines[0])) perType[api.GetNameFromTypeCode(type)] = lines.length;
}
const sorted = Object.fromEntries(Object.entries(perType).sort(([a], [b]) => (a < b ? -1 : 1)));

const properties = {};
if (asked.length) {
  const rels = ids(WebIFC.IFCRELDEFINESBYPROPERTIES, false).map((id) => api.GetLine(model, id));
  for (const key of asked) {
    const [id, pset, name] = key.split(":");
    properties[key] = null;
    for (const rel of rels) {
      if (!rel.RelatedObjects?.some((o) => o.value === Number(id))) continue;
      const set = api.GetLine(model, rel.RelatingPropertyDefinition.value);
      if (set?.Name?.value !== pset || !set.HasProperties) continue;
      for (const ref of set.HasProperties) {
        const prop = api.GetLine(model, ref.value);
        if (prop?.Name?.value === name) properties[key] = prop.NominalValue?.value ?? null;
      }
    }
  }
}

const result = {
  schema: api.GetModelSchema(model),
  elements: ids(WebIFC.IFCELEMENT, true).length,
  products: sorted,
  properties,
};
api.CloseModel(model);
console.log(JSON.stringify(result));
