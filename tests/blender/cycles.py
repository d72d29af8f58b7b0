# Blender's side of the modder's cycles: our exports read into Blender and written back with its
# default settings (and the few settings the user guide names), one file per cycle, in the folder
# given after "--". Run by tests/blender/run as: blender -b --factory-startup --python cycles.py -- DIR
import os
import sys

# The glTF add-on of Debian's Blender 3.4 still names numpy.bool, which numpy 1.24 removed; the
# alias must be back before the add-on's importer and exporter run.
import numpy
numpy.bool = bool

import bpy

work = sys.argv[sys.argv.index("--") + 1]


def path(name):
    return os.path.join(work, name)


def fresh():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def glb_in():
    bpy.ops.import_scene.gltf(filepath=path("model.glb"))


def obj_in(name="model.obj", **settings):
    bpy.ops.wm.obj_import(filepath=path(name), **settings)


def glb_out(name):
    bpy.ops.export_scene.gltf(filepath=path(name), export_format="GLB")


def obj_out(name, **settings):
    bpy.ops.wm.obj_export(filepath=path(name), **settings)


def meshes():
    return [o for o in bpy.context.scene.objects if o.type == "MESH"]


# Unchanged, with the default settings.
fresh(); glb_in(); glb_out("glb-glb.glb")
fresh(); glb_in(); obj_out("glb-obj.obj")
fresh(); obj_in(); obj_out("obj-obj.obj")
fresh(); obj_in(); glb_out("obj-glb.glb")
# An OBJ of several meshes: its groups kept as vertex groups, both ways; or, with no setting, the OBJ
# that extract --models obj-objects writes, an object line before each group.
fresh(); obj_in(import_vertex_groups=True); obj_out("obj-obj-groups.obj", export_vertex_groups=True)
fresh(); obj_in("model-objects.obj"); obj_out("objects-obj.obj")
fresh(); obj_in("model-objects.obj"); glb_out("objects-glb.glb")

# Moved in Blender without applying the move: mirrored by a scale of -1, and scaled unevenly.
fresh(); glb_in()
for o in meshes():
    o.scale.x = -o.scale.x
glb_out("mirror.glb")
fresh(); glb_in()
for o in meshes():
    o.scale = (1.5, 1.0, 0.5)
glb_out("stretch.glb")

# A mesh that Blender counts under 65,536 vertices, flat shaded with UV seams as its primitives
# come: the files hold every corner whose normal or texture coordinate differs as a vertex.
fresh()
bpy.ops.mesh.primitive_uv_sphere_add(segments=200, ring_count=190)
sphere = bpy.context.active_object
sphere.name = "Object_0"
print("cycles: Blender shows %d vertices" % len(sphere.data.vertices))
glb_out("many.glb")
obj_out("many.obj")
bpy.ops.object.shade_smooth()
glb_out("many-smooth.glb")
