#!/usr/bin/python3
"""Prints, as one JSON object, Modbus TCP frames (MBAP header and PDU) built by pymodbus, named
for the decoder's tests, with the transaction numbers given here: an encoder other than ours,
so that the decoder is checked against the standard's layout, not against itself."""
import json

from pymodbus.bit_read_message import ReadCoilsRequest
from pymodbus.factory import ClientDecoder
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_read_message import (ReadHoldingRegistersRequest,
                                            ReadHoldingRegistersResponse,
                                            ReadInputRegistersRequest,
                                            ReadInputRegistersResponse)
from pymodbus.register_write_message import (WriteMultipleRegistersRequest,
                                             WriteMultipleRegistersResponse,
                                             WriteSingleRegisterRequest,
                                             WriteSingleRegisterResponse)


def numbered(pdu, transaction):
    pdu.transaction_id = transaction
    return pdu


def exception(function, code, unit, transaction):
    e = ExceptionResponse(function, code)
    e.unit_id = unit
    return numbered(e, transaction)


FRAMES = {
    "read_holding_request": numbered(ReadHoldingRegistersRequest(0, 3, unit=1), 7),
    "read_holding_answer": numbered(ReadHoldingRegistersResponse([3, 65336, 500], unit=1), 7),
    "read_input_request": numbered(ReadInputRegistersRequest(5, 1, unit=17), 65535),
    "read_input_answer": numbered(ReadInputRegistersResponse([2537], unit=17), 65535),
    "write_single_request": numbered(WriteSingleRegisterRequest(2, 65535, unit=1), 300),
    "write_single_answer": numbered(WriteSingleRegisterResponse(2, 65535, unit=1), 300),
    "write_multiple_request":
        numbered(WriteMultipleRegistersRequest(0, [3, 65336, 500], unit=247), 0),
    "write_multiple_answer": numbered(WriteMultipleRegistersResponse(0, 3, unit=247), 0),
    "exception_2": exception(3, 2, 1, 8),
    "exception_11": exception(3, 11, 7, 12),
    "read_coils_request": numbered(ReadCoilsRequest(0, 8, unit=1), 9),
}

framer = ModbusSocketFramer(ClientDecoder())
print(json.dumps({name: framer.buildPacket(pdu).hex() for name, pdu in FRAMES.items()}))
