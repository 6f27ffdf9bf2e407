#!/usr/bin/python3
"""Prints, as one JSON object, Modbus RTU frames built by pymodbus, named for the decoder's
tests: an encoder other than ours, so that the decoder is checked against the standard's
layout and CRC, not against itself."""
import json

from pymodbus.bit_read_message import ReadCoilsRequest
from pymodbus.factory import ClientDecoder
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_read_message import (ReadHoldingRegistersRequest,
                                            ReadHoldingRegistersResponse,
                                            ReadInputRegistersRequest,
                                            ReadInputRegistersResponse)
from pymodbus.register_write_message import (WriteMultipleRegistersRequest,
                                             WriteMultipleRegistersResponse,
                                             WriteSingleRegisterRequest,
                                             WriteSingleRegisterResponse)


def exception(function, code, unit):
    e = ExceptionResponse(function, code)
    e.unit_id = unit
    return e


FRAMES = {
    "read_holding_request": ReadHoldingRegistersRequest(0, 3, unit=1),
    "read_holding_answer": ReadHoldingRegistersResponse([3, 65336, 500], unit=1),
    "read_input_request": ReadInputRegistersRequest(5, 1, unit=17),
    "read_input_answer": ReadInputRegistersResponse([2537], unit=17),
    "write_single_request": WriteSingleRegisterRequest(2, 65535, unit=1),
    "write_single_answer": WriteSingleRegisterResponse(2, 65535, unit=1),
    "write_multiple_request": WriteMultipleRegistersRequest(0, [3, 65336, 500], unit=247),
    "write_multiple_answer": WriteMultipleRegistersResponse(0, 3, unit=247),
    "exception_2": exception(3, 2, 1),
    "exception_255": exception(16, 255, 1),
    "read_coils_request": ReadCoilsRequest(0, 8, unit=1),
}

framer = ModbusRtuFramer(ClientDecoder())
print(json.dumps({name: framer.buildPacket(pdu).hex() for name, pdu in FRAMES.items()}))
