// Small IDS documents and STEP models for the IDS tests.

import { IfcParser } from '../src/data/parser/ifc_parser';
import { idsModelOfStore } from '../src/data/ids/columnar_model';
import type { StepIdsModel } from '../src/data/ids/step_model';

export function idsXml(specifications: string, info = '<title>Fixture</title>'): string {
  return `<?xml version="1.0" encoding="UTF-8"?>
<ids xmlns="http://standards.buildingsmart.org/IDS" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://standards.buildingsmart.org/IDS http://standards.buildingsmart.org/IDS/1.0/ids.xsd">
  <info>${info}</info>
  <specifications>${specifications}</specifications>
</ids>`;
}

export function spec(
  applicability: string,
  requirements: string,
  attrs = 'name="S" ifcVersion="IFC4"',
  occurs = 'minOccurs="0" maxOccurs="unbounded"',
): string {
  return `<specification ${attrs}><applicability ${occurs}>${applicability}</applicability><requirements>${requirements}</requirements></specification>`;
}

export const entity = (name: string) =>
  `<entity><name><simpleValue>${name}</simpleValue></name></entity>`;

export function stepFile(records: string[], schema = 'IFC4'): string {
  return `ISO-10303-21;
HEADER;
FILE_DESCRIPTION((''),'2;1');
FILE_NAME('fixture.ifc','2024-01-01T00:00:00',(''),(''),'','','');
FILE_SCHEMA(('${schema}'));
ENDSEC;
DATA;
${records.join('\n')}
ENDSEC;
END-ISO-10303-21;
`;
}

export async function stepModel(records: string[], schema = 'IFC4'): Promise<StepIdsModel> {
  const store = await new IfcParser().parseColumnar(
    new TextEncoder().encode(stepFile(records, schema)),
    {
      disableWorkerScan: true,
    },
  );
  return idsModelOfStore(store);
}

/** Two walls with a Width of 3.0000001 and 3.01, a slab, and a door without a name. */
export const WALLS = [
  "#1=IFCPROJECT('0001',$,'P',$,$,$,$,$,$);",
  "#10=IFCWALL('wall-a',$,'Wall A',$,$,$,$,$,$);",
  "#11=IFCWALL('wall-b',$,'Wall B',$,$,$,$,$,$);",
  "#12=IFCSLAB('slab-a',$,'Slab',$,$,$,$,$,$);",
  "#13=IFCDOOR('door-a',$,$,$,$,$,$,$,$,$,$,$,$);",
  "#20=IFCPROPERTYSINGLEVALUE('Width',$,IFCREAL(3.0000001),$);",
  "#21=IFCPROPERTYSINGLEVALUE('Width',$,IFCREAL(3.01),$);",
  "#22=IFCPROPERTYSET('pset-a',$,'Pset_Dims',$,(#20));",
  "#23=IFCPROPERTYSET('pset-b',$,'Pset_Dims',$,(#21));",
  "#24=IFCRELDEFINESBYPROPERTIES('rel-a',$,$,$,(#10),#22);",
  "#25=IFCRELDEFINESBYPROPERTIES('rel-b',$,$,$,(#11),#23);",
];
