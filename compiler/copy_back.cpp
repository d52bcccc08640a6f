// CopyBack: the numbers a user may edit in a compiled model go back into the
// user model it came from, so that a writer saves the edited values.
#include <algorithm>

#include "compiler/compiler_internal.h"
#include "compiler/element_fields.h"

namespace {

// Checks that a compiled model has the sizes of this user model, then overwrites the user elements
// with the compiled numbers, list position i matching array index i. The BACK rows of the field
// tables go first. Values without such a row, among them joint references, dof properties, user
// data, sensor noise and keyframes, follow by hand. The checks all come before the first write, so
// a refused call changes nothing but errInfo.
template <typename T, typename S>
void copyTo(T* dst, const S* src, int n) {
  for (int i = 0; i < n; i++) {
    dst[i] = static_cast<T>(src[i]);
  }
}

// The table fields of every element of each list, from the compiled arrays.
template <typename... Lists>
void backEach(const kxModel* m, const Lists&... lists) {
  auto backList = [m](const auto& list) {
    for (std::size_t i = 0; i < list.size(); i++) {
      // The element's type selects the overload and so the table. COPY and FILE rows expand to
      // nothing here, so types, ids and flags keep the user model's values.
      kxBackFields(m, static_cast<int>(i), list[i]);
    }
  };
  (backList(lists), ...);
}

// The user data of each element of list, nuser numbers each.
template <typename List>
void backUser(const List& list, const kxNum* user, int nuser) {
  for (std::size_t i = 0; i < list.size(); i++) {
    // With nuser 3, element 2 takes numbers 6, 7 and 8; with nuser 0 the range is empty and
    // userdata is cleared.
    list[i]->userdata.assign(user + nuser * i, user + nuser * (i + 1));
  }
}

}  // namespace

bool kxCModel::CopyBack(const kxModel* m) {
  errInfo = kxCError();
  if (!m) {
    errInfo = kxCError(nullptr, "kxModel pointer is null in CopyBack");
    return false;
  }
  if (!compiled) {
    errInfo = kxCError(nullptr, "kxCModel has not been compiled in CopyBack");
    return false;
  }
  // The loops below run over this object's counts but index m's arrays, so the counts must agree
  // first. ntuple and nkey are not compared, so the loops over tuples and keys test both bounds.
  if (m->nq != nq || m->nv != nv || m->nu != nu || m->na != na || m->nbody != nbody ||
      m->njnt != njnt || m->ngeom != ngeom || m->nsite != nsite || m->ncam != ncam ||
      m->nlight != nlight || m->nmesh != nmesh || m->nhfield != nhfield || m->ntex != ntex ||
      m->nmat != nmat || m->npair != npair || m->nexclude != nexclude || m->neq != neq ||
      m->ntendon != ntendon || m->nwrap != nwrap || m->nsensor != nsensor ||
      m->nnumeric != nnumeric || m->nnumericdata != nnumericdata || m->ntext != ntext ||
      m->ntextdata != ntextdata || m->nnames != nnames || m->nM != nM || m->nemax != nemax ||
      m->njmax != njmax || m->nconmax != nconmax) {
    errInfo = kxCError(nullptr, "incompatible models in CopyBack");
    return false;
  }

  option = m->opt;
  visual = m->vis;
  backEach(m, bodies, joints, geoms, sites, cameras, lights, materials, pairs, tendons, equalities,
           actuators);

  for (int j = 0; j < njnt; j++) {
    kxCJoint* joint = joints[static_cast<std::size_t>(j)];
    const kxNum* q0 = m->qpos0 + m->jnt_qposadr[j];
    const kxNum* qs = m->qpos_spring + m->jnt_qposadr[j];
    switch (m->jnt_type[j]) {
      case kxJNT_FREE:
        // A free joint's qpos holds three position numbers, then a quaternion of four, and these
        // are its body's pose.
        copyTo(joint->body->pos, q0, 3);
        copyTo(joint->body->quat, q0 + 3, 4);
        break;
      case kxJNT_SLIDE:
      case kxJNT_HINGE:
        joint->ref = q0[0];
        joint->springref = qs[0];
        break;
      default:
        break;
    }
  }
  qpos0.assign(m->qpos0, m->qpos0 + m->nq);

  for (int j = 0; j < njnt; j++) {
    kxCJoint* joint = joints[static_cast<std::size_t>(j)];
    // A joint has one value for all its dofs, so its first dof supplies them. With v = 6, solref
    // is read from index 12 and solimp from 18.
    int v = m->jnt_dofadr[j];
    copyTo(joint->solreffriction, m->dof_solref + 2 * v, 2);
    copyTo(joint->solimpfriction, m->dof_solimp + 3 * v, 3);
    joint->armature = m->dof_armature[v];
    joint->damping = m->dof_damping[v];
    joint->frictionloss = m->dof_frictionloss[v];
  }

#define KX_C_BACK_USER_(list, nuser, array) backUser(list, m->array, m->nuser);
  KX_C_USER_DATA(KX_C_BACK_USER_)
#undef KX_C_BACK_USER_
  for (int i = 0; i < nsensor; i++) {
    kxCSensor* s = sensors[static_cast<std::size_t>(i)];
    s->noise = m->sensor_noise[i];
  }
  for (int i = 0; i < nnumeric; i++) {
    kxCNumeric* n = numerics[static_cast<std::size_t>(i)];
    n->data.assign(m->numeric_data + m->numeric_adr[i],
                   m->numeric_data + m->numeric_adr[i] + m->numeric_size[i]);
  }
  for (int i = 0; i < ntuple && i < m->ntuple; i++) {
    kxCTuple* t = tuples[static_cast<std::size_t>(i)];
    int adr = m->tuple_adr[i];
    // The shorter length bounds the copy, so objprm is neither resized nor overrun.
    int n = std::min(m->tuple_size[i], static_cast<int>(t->objprm.size()));
    for (int k = 0; k < n; k++) {
      t->objprm[static_cast<std::size_t>(k)] = m->tuple_objprm[adr + k];
    }
  }
  for (int k = 0; k < static_cast<int>(keys.size()) && k < m->nkey; k++) {
    kxCKey* key = keys[static_cast<std::size_t>(k)];
    key->time = m->key_time[k];
    // A keyframe comes back with full-length vectors: with nq 7, key 2 takes numbers 14 to 20.
    key->qpos.assign(m->key_qpos + m->nq * k, m->key_qpos + m->nq * (k + 1));
    key->qvel.assign(m->key_qvel + m->nv * k, m->key_qvel + m->nv * (k + 1));
    if (m->na > 0) {
      key->act.assign(m->key_act + m->na * k, m->key_act + m->na * (k + 1));
    }
  }
  return true;
}
