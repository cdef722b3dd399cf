"""A small host of velka.osdi written here, for what ngspice 39 cannot do
(its OSDI loader evaluates no noise): it loads the library with ctypes,
reads its descriptor, solves the bench's fixture at DC with the library's
residuals and Jacobians, and reduces the small-signal admittances and the
noise sources of load_noise to the two-port.

The descriptor layout is declared here on its own, from the interface's
published description, not from the library's header.
"""

import ctypes as C

import numpy as np

K_BOLTZMANN = 1.380622e-23
T0 = 290.0
NONE = 0xFFFFFFFF
CALC_RESIST_RESIDUAL, CALC_REACT_RESIDUAL, CALC_RESIST_JACOBIAN, CALC_REACT_JACOBIAN = 1, 2, 4, 8
ANALYSIS_DC, ANALYSIS_AC, ANALYSIS_STATIC = 2048, 4096, 32768
ACCESS_SET, ACCESS_INSTANCE = 1, 4
PARA_TY_MASK, PARA_TY_STR = 3, 2


class NodePair(C.Structure):
    _fields_ = [("node_1", C.c_uint32), ("node_2", C.c_uint32)]


class JacobianEntry(C.Structure):
    _fields_ = [("nodes", NodePair), ("react_ptr_off", C.c_uint32), ("flags", C.c_uint32)]


class Node(C.Structure):
    _fields_ = [("name", C.c_char_p), ("units", C.c_char_p), ("residual_units", C.c_char_p),
                ("resist_residual_off", C.c_uint32), ("react_residual_off", C.c_uint32),
                ("resist_limit_rhs_off", C.c_uint32), ("react_limit_rhs_off", C.c_uint32),
                ("is_flow", C.c_bool)]


class ParamOpvar(C.Structure):
    _fields_ = [("name", C.POINTER(C.c_char_p)), ("num_alias", C.c_uint32), ("description", C.c_char_p),
                ("units", C.c_char_p), ("flags", C.c_uint32), ("len", C.c_uint32)]


class NoiseSource(C.Structure):
    _fields_ = [("name", C.c_char_p), ("nodes", NodePair)]


class SimParas(C.Structure):
    _fields_ = [("names", C.c_void_p), ("vals", C.c_void_p), ("names_str", C.c_void_p),
                ("vals_str", C.c_void_p)]


class SimInfo(C.Structure):
    _fields_ = [("paras", SimParas), ("abstime", C.c_double), ("prev_solve", C.POINTER(C.c_double)),
                ("prev_state", C.c_void_p), ("next_state", C.c_void_p), ("flags", C.c_uint32)]


class InitInfo(C.Structure):
    _fields_ = [("flags", C.c_uint32), ("num_errors", C.c_uint32), ("errors", C.c_void_p)]


VP, U32, D = C.c_void_p, C.c_uint32, C.c_double
PD = C.POINTER(C.c_double)


class Descriptor(C.Structure):
    _fields_ = [
        ("name", C.c_char_p), ("num_nodes", U32), ("num_terminals", U32), ("nodes", C.POINTER(Node)),
        ("num_jacobian_entries", U32), ("jacobian_entries", C.POINTER(JacobianEntry)),
        ("num_collapsible", U32), ("collapsible", C.POINTER(NodePair)), ("collapsed_offset", U32),
        ("noise_sources", C.POINTER(NoiseSource)), ("num_noise_src", U32),
        ("num_params", U32), ("num_instance_params", U32), ("num_opvars", U32),
        ("param_opvar", C.POINTER(ParamOpvar)),
        ("node_mapping_offset", U32), ("jacobian_ptr_resist_offset", U32),
        ("num_states", U32), ("state_idx_off", U32), ("bound_step_offset", U32),
        ("instance_size", U32), ("model_size", U32),
        ("access", C.CFUNCTYPE(VP, VP, VP, U32, U32)),
        ("setup_model", C.CFUNCTYPE(None, VP, VP, VP, C.POINTER(InitInfo))),
        ("setup_instance", C.CFUNCTYPE(None, VP, VP, VP, D, U32, VP, C.POINTER(InitInfo))),
        ("eval", C.CFUNCTYPE(U32, VP, VP, VP, C.POINTER(SimInfo))),
        ("load_noise", C.CFUNCTYPE(None, VP, VP, D, PD, PD)),
        ("load_residual_resist", C.CFUNCTYPE(None, VP, VP, PD)),
        ("load_residual_react", C.CFUNCTYPE(None, VP, VP, PD)),
        ("load_limit_rhs_resist", VP), ("load_limit_rhs_react", VP),
        ("load_spice_rhs_dc", VP), ("load_spice_rhs_tran", VP),
        ("load_jacobian_resist", C.CFUNCTYPE(None, VP, VP)),
        ("load_jacobian_react", C.CFUNCTYPE(None, VP, VP, D)),
        ("load_jacobian_tran", VP),
    ]


class Device:
    """One instance of the library's first descriptor, with its own model,
    its unknowns numbered 1..n (0 is ground) and dense matrices."""

    def __init__(self, library, params):
        self.lib = C.CDLL(library)
        if C.c_uint32.in_dll(self.lib, "OSDI_VERSION_MAJOR").value != 0 or \
                C.c_uint32.in_dll(self.lib, "OSDI_VERSION_MINOR").value != 3:
            raise RuntimeError("not an OSDI 0.3 library")
        self.d = C.cast(C.addressof(C.c_char.in_dll(self.lib, "OSDI_DESCRIPTORS")), C.POINTER(Descriptor))[0]
        d = self.d
        self.n = d.num_nodes
        self.model = C.create_string_buffer(d.model_size)
        self.inst = C.create_string_buffer(d.instance_size)
        self._keep = []
        names = {}
        for i in range(d.num_instance_params):
            names[d.param_opvar[i].name[0].decode().lower()] = i
        for key, value in params.items():
            i = names[key.lower()]
            ptr = d.access(self.inst, None, i, ACCESS_SET | ACCESS_INSTANCE)
            if d.param_opvar[i].flags & PARA_TY_MASK == PARA_TY_STR:
                text = C.create_string_buffer(str(value).encode())
                self._keep.append(text)
                C.cast(ptr, C.POINTER(C.c_void_p))[0] = C.addressof(text)
            else:
                C.cast(ptr, C.POINTER(C.c_double))[0] = float(value)
        info = InitInfo()
        d.setup_model(None, self.model, None, C.byref(info))
        self.ok = info.flags == 0
        if self.ok:
            d.setup_instance(None, self.inst, self.model, 300.0, d.num_terminals, None, C.byref(info))
            self.ok = info.flags == 0
        if not self.ok:
            return
        base = C.addressof(self.inst)
        collapsed = (C.c_bool * d.num_collapsible).from_address(base + d.collapsed_offset)
        gone = {d.collapsible[k].node_1 for k in range(d.num_collapsible) if collapsed[k]}
        mapping = (C.c_uint32 * self.n).from_address(base + d.node_mapping_offset)
        for i in range(self.n):
            mapping[i] = 0 if i in gone else i + 1
        self.mapping = np.array(list(mapping))
        size = self.n + 1
        self.g = (C.c_double * (size * size))()
        self.c = (C.c_double * (size * size))()
        resist = (C.c_void_p * d.num_jacobian_entries).from_address(base + d.jacobian_ptr_resist_offset)
        for e in range(d.num_jacobian_entries):
            r = int(self.mapping[d.jacobian_entries[e].nodes.node_1])
            col = int(self.mapping[d.jacobian_entries[e].nodes.node_2])
            resist[e] = C.addressof(self.g) + 8 * (r * size + col)
            react = C.c_void_p.from_address(base + d.jacobian_entries[e].react_ptr_off)
            react.value = C.addressof(self.c) + 8 * (r * size + col)

    def evaluate(self, x, flags):
        """Residual (by global index) and the dense G, C at the solution x
        (global index, x[0] = 0)."""
        size = self.n + 1
        solve = (C.c_double * size)(*x)
        info = SimInfo(SimParas(), 0.0, solve, None, None, flags)
        if self.d.eval(None, self.inst, self.model, C.byref(info)) & 2:
            raise RuntimeError("eval reported a fatal error")
        for k in range(size * size):
            self.g[k] = 0.0
            self.c[k] = 0.0
        self.d.load_jacobian_resist(self.inst, self.model)
        self.d.load_jacobian_react(self.inst, self.model, 1.0)
        f = (C.c_double * size)()
        self.d.load_residual_resist(self.inst, self.model, f)
        g = np.array(self.g).reshape(size, size)
        c = np.array(self.c).reshape(size, size)
        return np.array(f), g, c

    def noise(self, freq):
        """The correlation matrix (global index, A^2/Hz) of the sources of
        load_noise at freq, after an evaluation."""
        d = self.d
        dens = (C.c_double * d.num_noise_src)()
        d.load_noise(self.inst, self.model, freq, dens, None)
        size = self.n + 1
        cn = np.zeros((size, size))
        for k in range(d.num_noise_src):
            a = self.mapping[d.noise_sources[k].nodes.node_1]
            b2 = d.noise_sources[k].nodes.node_2
            b = 0 if b2 == NONE else self.mapping[b2]
            s = dens[k]
            cn[a, a] += s
            cn[b, b] += s
            cn[a, b] -= s
            cn[b, a] -= s
        return cn


def solve_fixture(dev, vg, vd, ambient=25.0, iterations=100):
    """Newton on the fixture: terminals 1 (reference), 2 (gate), 3 (drain),
    4 (source) held; every other unknown solved. Returns the solution."""
    size = dev.n + 1
    held = {dev.mapping[1]: ambient, dev.mapping[2]: vg, dev.mapping[3]: vd, dev.mapping[4]: 0.0, 0: 0.0}
    free = [k for k in range(1, size) if k not in held and k in set(dev.mapping)]
    x = np.zeros(size)
    for k, v in held.items():
        x[k] = v
    x[dev.mapping[0]] = ambient
    flags = CALC_RESIST_RESIDUAL | CALC_RESIST_JACOBIAN | ANALYSIS_DC | ANALYSIS_STATIC
    for _ in range(iterations):
        f, g, _ = dev.evaluate(x, flags)
        step = np.linalg.solve(g[np.ix_(free, free)], -f[free])
        step = np.clip(step, -1.0, 1.0)
        x[free] += step
        if np.max(np.abs(step)) < 1e-12 + 1e-12 * np.max(np.abs(x)):
            return x
    raise RuntimeError("the fixture did not converge")


def two_port(dev, x, freq):
    """Y (2 x 2, gate and drain) and the short-circuit noise correlation Cy
    (units of 4 k T0 per hertz) at the solution x."""
    flags = CALC_RESIST_JACOBIAN | CALC_REACT_JACOBIAN | ANALYSIS_AC
    _, g, c = dev.evaluate(x, flags)
    size = dev.n + 1
    ports = [dev.mapping[2], dev.mapping[3]]
    grounded = {0, dev.mapping[1], dev.mapping[4]}
    inner = [k for k in range(1, size) if k not in grounded and k not in ports and k in set(dev.mapping)]
    y = g + 2j * np.pi * freq * c
    yii = y[np.ix_(inner, inner)]
    t = np.linalg.solve(yii.T, y[np.ix_(ports, inner)].T).T  # Yei Yii^-1
    y2 = y[np.ix_(ports, ports)] - t @ y[np.ix_(inner, ports)]
    cn = dev.noise(freq) / (4 * K_BOLTZMANN * T0)
    transfer = np.zeros((2, size), dtype=complex)
    transfer[:, ports] = np.eye(2)
    transfer[:, inner] = -t
    cy = transfer @ cn @ transfer.conj().T
    return y2, cy
