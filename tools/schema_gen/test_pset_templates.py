"""The template reader on a two-set fixture in the published template format: the table the
generator writes decodes to the sets, which answer by name and by applicable entity; an empty
folder gives an empty table that answers "no template" without error; a file that is no
definition is refused."""
import json
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(__file__)
sys.path.insert(0, HERE)
import pset_templates  # noqa: E402
import schema_gen  # noqa: E402

FIXTURE = os.path.join(HERE, "fixtures", "templates")


def table_of(module: str, label: str) -> list:
    """The decoded constant PSET_TEMPLATES_<label> of a generated module."""
    m = re.search(rf"export const PSET_TEMPLATES_{label} =\n  (\".*\");\n", module)
    assert m, label
    return pset_templates.decode(json.loads(m.group(1)))


class TemplateTable(unittest.TestCase):
    def test_the_fixture_answers_by_name_and_by_entity(self):
        module = schema_gen.template_module(FIXTURE)
        ifc4 = table_of(module, "IFC4")
        self.assertEqual([t["name"] for t in ifc4], ["Pset_WallCommon", "Qto_WallBaseQuantities"])
        self.assertEqual(table_of(module, "IFC2X3"), [])
        self.assertEqual(table_of(module, "IFC4X3"), [])

        wall = pset_templates.by_name(ifc4, "Pset_WallCommon")
        self.assertEqual(wall["applicableEntities"], ["IfcWall"])
        self.assertEqual(wall["properties"], [
            {"name": "FireRating", "kind": "PropertySingleValue", "dataType": "IfcLabel"},
            {"name": "IsExternal", "kind": "PropertySingleValue", "dataType": "IfcBoolean"},
            {"name": "Status", "kind": "PropertyEnumeratedValue",
             "enumeration": ["NEW", "EXISTING", "DEMOLISH"]},
        ])
        qto = pset_templates.by_name(ifc4, "Qto_WallBaseQuantities")
        self.assertEqual(qto["properties"][1], {"name": "NetVolume", "kind": "Q_VOLUME",
                                                "dataType": "IfcVolumeMeasure"})
        self.assertEqual([t["name"] for t in pset_templates.for_entity(ifc4, "IFCWALL")],
                         ["Pset_WallCommon", "Qto_WallBaseQuantities"])
        self.assertEqual(pset_templates.for_entity(ifc4, "IfcSlab"), [])
        self.assertIsNone(pset_templates.by_name(ifc4, "Pset_SlabCommon"))

    def test_an_empty_folder_answers_no_template(self):
        with tempfile.TemporaryDirectory() as empty:
            module = schema_gen.template_module(empty)
            for label in pset_templates.SCHEMA_LABELS:
                table = table_of(module, label)
                self.assertEqual(table, [])
                self.assertIsNone(pset_templates.by_name(table, "Pset_WallCommon"))
                self.assertEqual(pset_templates.for_entity(table, "IfcWall"), [])

    def test_a_file_that_is_no_definition_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "IFC4"))
            for name, text in (("a.xml", "<Other><Name>x</Name></Other>"), ("b.xml", "<PropertySetDef>")):
                path = os.path.join(folder, "IFC4", name)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                with self.assertRaises(pset_templates.TemplateError):
                    pset_templates.read_file(path)


if __name__ == "__main__":
    unittest.main()
