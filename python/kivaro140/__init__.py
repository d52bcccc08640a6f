"""kivaro140: rigid-body dynamics of articulated mechanisms with contacts.

    import kivaro140 as kx
    m = kx.load("models/chain.xml")
    d = kx.Data(m)
    while d.time < 1:
        kx.step(m, d)

Every model and data array is a numpy view on the engine's memory with the
shape of the array tables (d.qpos (nq,), d.xpos (nbody, 3)); writing into a
data view changes the simulation. Engine errors raise KivaroError, engine
warnings are issued as KivaroWarning. Functions keep the engine's names
without the kx_ prefix (step, forward, inverse, jacSite, name2id, ...).
"""

from . import constants
from ._core import *  # noqa: F401,F403
from ._core import (DATA_ARRAYS, MODEL_ARRAYS, Data, KivaroError, KivaroWarning, Model,
                    Renderer, rollout, version)


def load(filename):
    """A binary model file (".kxb"), a model file or a robot description."""
    return Model.load(str(filename))


def load_string(text):
    """A model compiled from model text or robot-description text."""
    return Model.from_xml_string(text)


# Named objects: the kind, its kxObjType, the size of its rows and the prefix
# of its model arrays.
_KINDS = {
    "body": (constants.OBJ_BODY, "nbody", "body_"),
    "joint": (constants.OBJ_JOINT, "njnt", "jnt_"),
    "geom": (constants.OBJ_GEOM, "ngeom", "geom_"),
    "site": (constants.OBJ_SITE, "nsite", "site_"),
    "camera": (constants.OBJ_CAMERA, "ncam", "cam_"),
    "light": (constants.OBJ_LIGHT, "nlight", "light_"),
    "mesh": (constants.OBJ_MESH, "nmesh", "mesh_"),
    "hfield": (constants.OBJ_HFIELD, "nhfield", "hfield_"),
    "texture": (constants.OBJ_TEXTURE, "ntex", "tex_"),
    "material": (constants.OBJ_MATERIAL, "nmat", "mat_"),
    "pair": (constants.OBJ_PAIR, "npair", "pair_"),
    "exclude": (constants.OBJ_EXCLUDE, "nexclude", "exclude_"),
    "equality": (constants.OBJ_EQUALITY, "neq", "eq_"),
    "tendon": (constants.OBJ_TENDON, "ntendon", "tendon_"),
    "actuator": (constants.OBJ_ACTUATOR, "nu", "actuator_"),
    "sensor": (constants.OBJ_SENSOR, "nsensor", "sensor_"),
    "numeric": (constants.OBJ_NUMERIC, "nnumeric", "numeric_"),
    "text": (constants.OBJ_TEXT, "ntext", "text_"),
    "tuple": (constants.OBJ_TUPLE, "ntuple", "tuple_"),
}

# Joint rows of the arrays indexed by coordinate or degree of freedom.
_JOINT_QPOS = {constants.JNT_FREE: 7, constants.JNT_BALL: 4, constants.JNT_SLIDE: 1,
               constants.JNT_HINGE: 1}
_JOINT_DOFS = {constants.JNT_FREE: 6, constants.JNT_BALL: 3, constants.JNT_SLIDE: 1,
               constants.JNT_HINGE: 1}


def _rows(table, size):
    return [name for name, rows, _ in table if rows == size]


class Named:
    """One object of a model or a data object: its id, its name and views of
    its rows of every array the object has rows in (model arrays also without
    their prefix: m.body("torso").mass is m.body_mass[id:id + 1])."""

    def __init__(self, owner, model, kind, key):
        objtype, size, prefix = _KINDS[kind]
        count = getattr(model, size)
        if isinstance(key, str):
            index = name2id(model, objtype, key)  # noqa: F405
            if index < 0:
                raise KeyError(f"no {kind} named '{key}'")
        else:
            index = int(key)
            if not 0 <= index < count:
                raise IndexError(f"{kind} {index} is not among the {count} {kind} objects")
        object.__setattr__(self, "_owner", owner)
        object.__setattr__(self, "_model", model)
        object.__setattr__(self, "_kind", kind)
        object.__setattr__(self, "_prefix", prefix)
        object.__setattr__(self, "id", index)
        object.__setattr__(self, "name", id2name(model, objtype, index))  # noqa: F405
        table = DATA_ARRAYS if isinstance(owner, Data) else MODEL_ARRAYS
        object.__setattr__(self, "_arrays", set(_rows(table, size)))

    def _slice(self, attr):
        m, i = self._model, self.id
        if attr in self._arrays:
            return slice(i, i + 1), attr
        full = self._prefix + attr
        if full in self._arrays:
            return slice(i, i + 1), full
        if isinstance(self._owner, Data):
            if self._kind == "joint":
                jtype = int(m.jnt_type[i])
                if attr in _rows(DATA_ARRAYS, "nq"):
                    adr = int(m.jnt_qposadr[i])
                    return slice(adr, adr + _JOINT_QPOS[jtype]), attr
                if attr in _rows(DATA_ARRAYS, "nv"):
                    adr = int(m.jnt_dofadr[i])
                    return slice(adr, adr + _JOINT_DOFS[jtype]), attr
            if self._kind == "sensor" and attr == "sensordata":
                adr = int(m.sensor_adr[i])
                return slice(adr, adr + int(m.sensor_dim[i])), attr
        raise AttributeError(f"{self._kind} has no array '{attr}'")

    def __getattr__(self, attr):
        rows, name = self._slice(attr)
        array = getattr(self._owner, name)[rows]
        return array[0] if array.ndim > 1 and rows.stop - rows.start == 1 else array

    def __setattr__(self, attr, value):
        rows, name = self._slice(attr)
        getattr(self._owner, name)[rows] = value

    def __repr__(self):
        return f"<{self._kind} {self.id} '{self.name}'>"


def _named(kind):
    def lookup(self, key):
        model = self if isinstance(self, Model) else self.model
        return Named(self, model, kind, key)

    lookup.__name__ = kind
    lookup.__doc__ = f"The {kind} of this name or id, with views of its rows."
    return lookup


for _kind in _KINDS:
    setattr(Model, _kind, _named(_kind))
    setattr(Data, _kind, _named(_kind))
del _kind
