import { describe, expect, test } from 'vitest';
import { parseRecordText } from '../src/data/entity_extractor';
import type { ModelStore, StepEntity } from '../src/data/model_store';
import {
  PropertyValueType as V,
  QuantityType as Q,
  RelationshipType,
} from '../src/data/model_store';
import { propertyValueType, readProperties, readQuantities } from '../src/data/property_reader';
import { RelationshipGraphBuilder } from '../src/data/relationship_graph';

// Wall #10 with its own sets, typed by #20 (IfcWallType) whose HasPropertySets names #60 and
// #61; the map also lists #62 for the type, as a relationship to the type gives it.
const LINES = [
  "#10=IFCWALL('w',$,'Wall',$,$,$,$,$,$);",
  "#20=IFCWALLTYPE('t',$,'Type',$,$,(#60,#61),$,$,$,.NOTDEFINED.);",
  "#50=IFCPROPERTYSET('a',$,'Pset_WallCommon',$,(#1,#2,#3,#4,#5,#6,#7,#8,#9));",
  "#1=IFCPROPERTYSINGLEVALUE('LoadBearing',$,IFCBOOLEAN(.F.),$);",
  "#2=IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCLOGICAL(.U.),$);",
  "#3=IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER('W-1'),$);",
  "#4=IFCPROPERTYSINGLEVALUE('ThermalTransmittance',$,IFCTHERMALTRANSMITTANCEMEASURE(0.24),$);",
  "#5=IFCPROPERTYENUMERATEDVALUE('Status',$,(IFCLABEL('NEW'),IFCLABEL('TEMPORARY')),$);",
  "#6=IFCPROPERTYLISTVALUE('Layers',$,(IFCINTEGER(1),IFCINTEGER(2)),$);",
  "#7=IFCPROPERTYBOUNDEDVALUE('Range',$,IFCREAL(9.),IFCREAL(3.),$,$);",
  "#8=IFCPROPERTYTABLEVALUE('Curve',$,(IFCREAL(1.),IFCREAL(2.)),(IFCREAL(10.),IFCREAL(20.)),$,$,$,$);",
  "#9=IFCPROPERTYREFERENCEVALUE('Doc',$,$,#99);",
  "#60=IFCPROPERTYSET('b',$,'Pset_WallCommon',$,(#63,#64));",
  "#63=IFCPROPERTYSINGLEVALUE('LoadBearing',$,IFCBOOLEAN(.T.),$);",
  "#64=IFCPROPERTYSINGLEVALUE('FireRating',$,IFCLABEL('EI60'),$);",
  "#61=IFCPROPERTYSET('c',$,'Pset_Type',$,(#65));",
  "#65=IFCPROPERTYSINGLEVALUE('Count',$,IFCCOUNTMEASURE(4.),$);",
  "#62=IFCPROPERTYSET('d',$,'Pset_Mapped',$,(#66));",
  "#66=IFCPROPERTYSINGLEVALUE('Note',$,IFCTEXT('from the map'),$);",
  "#70=IFCELEMENTQUANTITY('q',$,'BaseQuantities',$,$,(#71,#72,#73,#74,#75,#76,#77));",
  "#71=IFCQUANTITYLENGTH('Length',$,$,1302.,$);",
  "#72=IFCQUANTITYAREA('NetSideArea',$,$,2.916,$);",
  "#73=IFCQUANTITYVOLUME('NetVolume',$,$,0.249,$);",
  "#74=IFCQUANTITYCOUNT('Count',$,$,3.,$);",
  "#75=IFCQUANTITYWEIGHT('Weight',$,$,12.5,$);",
  "#76=IFCQUANTITYTIME('Time',$,$,60.,$);",
  "#77=IFCQUANTITYNUMBER('Number',$,$,7.,$);",
];

function store(): ModelStore {
  const records = new Map<number, StepEntity>();
  for (const line of LINES) {
    const e = parseRecordText(line)!;
    records.set(e.expressId, e);
  }
  const b = new RelationshipGraphBuilder();
  b.addEdge(20, 10, RelationshipType.DefinesByType, 80);
  return {
    getEntity: (id: number) => records.get(id) ?? null,
    relationships: b.build(),
    onDemandPropertyMap: new Map([
      [10, [50]],
      [20, [62]],
    ]),
    onDemandQuantityMap: new Map([[10, [70]]]),
  } as unknown as ModelStore;
}

describe('property sets read from the records', () => {
  test('reads each kind of property, then the type object sets under the own ones', () => {
    const sets = readProperties(store(), 10);
    expect(sets.map((s) => [s.name, s.expressId])).toEqual([
      ['Pset_WallCommon', 50],
      ['Pset_Mapped', 62],
      ['Pset_Type', 61],
    ]);
    expect(sets[0]!.properties).toEqual([
      { name: 'LoadBearing', value: false, type: V.Boolean },
      { name: 'IsExternal', value: 'UNKNOWN', type: V.Logical },
      { name: 'Reference', value: 'W-1', type: V.Identifier },
      { name: 'ThermalTransmittance', value: 0.24, type: V.Real },
      { name: 'Status', value: 'NEW, TEMPORARY', type: V.Enum },
      { name: 'Layers', value: [1, 2], type: V.List },
      { name: 'Range', value: '3 – 9', type: V.String },
      { name: 'Curve', value: ['1: 10', '2: 20'], type: V.List },
      { name: 'Doc', value: '#99', type: V.Reference },
      // From the type's set of the same name; its LoadBearing loses to the wall's own.
      { name: 'FireRating', value: 'EI60', type: V.Label },
    ]);
    expect(sets[2]!.properties).toEqual([{ name: 'Count', value: 4, type: V.Integer }]);
  });

  test('leaves out sets whose records are not at hand', () => {
    const s = store();
    const partial = { ...s, getEntity: (id: number) => (id === 60 ? null : s.getEntity(id)) };
    const names = readProperties(partial as ModelStore, 10).flatMap((set) =>
      set.properties.map((p) => p.name),
    );
    expect(names).not.toContain('FireRating');
    expect(names).toContain('LoadBearing');
  });

  test('reads quantities with their file values and types', () => {
    expect(readQuantities(store(), 10)).toEqual([
      {
        name: 'BaseQuantities',
        expressId: 70,
        quantities: [
          { name: 'Length', value: 1302, type: Q.Length },
          { name: 'NetSideArea', value: 2.916, type: Q.Area },
          { name: 'NetVolume', value: 0.249, type: Q.Volume },
          { name: 'Count', value: 3, type: Q.Count },
          { name: 'Weight', value: 12.5, type: Q.Weight },
          { name: 'Time', value: 60, type: Q.Time },
          { name: 'Number', value: 7, type: Q.Number },
        ],
      },
    ]);
  });

  test.each([
    ['IFCBOOLEAN', V.Boolean],
    ['IFCLOGICAL', V.Logical],
    ['IFCLABEL', V.Label],
    ['IFCIDENTIFIER', V.Identifier],
    ['IFCTEXT', V.Text],
    ['IFCINTEGER', V.Integer],
    ['IFCCOUNTMEASURE', V.Integer],
    ['IFCREAL', V.Real],
    ['IFCLENGTHMEASURE', V.Real],
    ['IFCDESCRIPTIVEMEASURE', V.String],
    ['IFCDATE', V.String],
  ])('%s is value type %i', (name, type) => {
    expect(propertyValueType(name, name === 'IFCDATE' ? '2024-01-01' : 1)).toBe(type);
  });
});
